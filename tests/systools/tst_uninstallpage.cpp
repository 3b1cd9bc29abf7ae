// The uninstall page: a fresh cache shown at once in batches without a usage
// event, a scan with its event, tabs and sort orders, the row action on a real
// uninstaller of the machine (its arguments, the watch that waits for it and
// the rescan that drops the program), the Installer's product, the question
// before a program's folder is removed and the refusal of a shared one, and a
// scan stopped or abandoned without its lock staying held.

#include "app/badgetext.h"
#include "app/window/mainwindow.h"
#include "platform/commands.h"
#include "kit/ui/appicon.h"
#include "platform/fileicons.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "store/cachetables.h"
#include "store/datamanager.h"
#include "systools/ui/uninstallwidget.h"
#include "systools/uninstalllist.h"
#include "tests/support/joinedthread.h"
#include "tests/support/testmachine.h"
#include "tests/support/threadcounts.h"
#include "resources/resources.h"
#include "tests/support/testserver.h"
#include "tools/demomachine/demomachine.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSemaphore>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QStackedWidget>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include <atomic>
#include <functional>

using kplat::Registry;
using kplat::RegValue;

namespace {

// The 32-bit view of the Uninstall key on the test machine. Entries written under it are the
// programs the page's scans list, and the refresh and rescan checks delete from it to make a
// program disappear.
const QString kUninstallRoot =
    QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
// Path on the test server where usage events land. Tests count its requests before and after an
// action to tell whether the page reported one.
const QString kEventPath = QStringLiteral("/v1/appar/point");

// Empties both the installed programs cache and any results held in memory, so no test sees a list
// left by an earlier one; init and cleanup call it around every test.
void resetManager()
{
    CDataManager::instance()->clearInstalledAppsCache();
    CDataManager::instance()->forgetHeldResults();
}

InstalledApp record(const QString& name, const QString& date, const QString& size, const QString& folder)
{
    InstalledApp a;
    a.name = name;
    a.path = folder;
    a.icon = folder;
    a.uninstallString = QStringLiteral("\"%1\\uninst.exe\"").arg(folder);
    a.installDate = date;
    a.sizeText = size;
    a.productCode = name;
    return a;
}

// Puts a list into clean.db as a fresh cache, with nothing held in memory.
bool cacheList(const QList<InstalledApp>& apps)
{
    // Resetting first leaves the page nothing in memory, so it must read the stored list; the
    // current time as its stamp makes the cache fresh.
    resetManager();
    return writeCacheInstalledAppsTable(apps, QDateTime::currentDateTime());
}

// An Uninstall entry of a program in folder (Windows form) with a file in it.
bool addEntry(ktest::TestMachine& m, const QString& subKey, const QString& name, const QString& folder,
              const QString& uninstall)
{
    // The entry's key is the Uninstall root plus subKey, e.g. kUninstallRoot followed by "\One".
    const QString key = kUninstallRoot + QLatin1Char('\\') + subKey;
    // Each write runs only if the one before it succeeded. EstimatedSize 2048 is read back by the
    // scan test as 2048 × 1024 bytes per program, and app.exe puts a file in the folder.
    return m.setReg(key, QStringLiteral("DisplayName"), RegValue::sz(name))
        && m.setReg(key, QStringLiteral("UninstallString"), RegValue::sz(uninstall))
        && m.setReg(key, QStringLiteral("InstallLocation"), RegValue::sz(folder))
        && m.setReg(key, QStringLiteral("EstimatedSize"), RegValue::dword(2048))
        && m.writeFile(folder + QStringLiteral("\\app.exe"), "MZ");
}

// The demo machine's uninstaller as the file program (a host path): run, it
// removes folder (Windows form) and the entry subKey, as a program's own would.
bool installDemoUninstaller(const ktest::TestMachine& m, const QString& program, const QString& subKey,
                            const QString& folder)
{
    // QFile::copy does not overwrite, so this fails if program already exists; the source is the
    // demo-uninstaller in the directory KESTRUNE_TEST_BIN names.
    if (!QFile::copy(qEnvironmentVariable("KESTRUNE_TEST_BIN") + QStringLiteral("/demo-uninstaller"), program))
        return false;
    const QFileInfo exe(program);
    // The settings go beside the program under its base name, so ".../real-uninst" reads
    // ".../real-uninst.ini" and ".../uninst.exe" reads ".../uninst.ini".
    QSettings ini(exe.dir().filePath(exe.completeBaseName() + QStringLiteral(".ini")), QSettings::IniFormat);
    ini.setValue(QStringLiteral("Uninstall/Key"), kUninstallRoot + QLatin1Char('\\') + subKey);
    ini.setValue(QStringLiteral("Uninstall/Folder"), folder);
    // The test machine's root goes with the key and folder, so the removal is done on the machine
    // this test built.
    ini.setValue(QStringLiteral("Uninstall/MachineRoot"), m.root());
    // sync writes the file now, so a failed write shows in the status returned.
    ini.sync();
    return ini.status() == QSettings::NoError;
}

// Column 0 texts of the top-level rows in display order, so one comparison checks both which rows
// exist and how they are sorted.
QStringList rowNames(QTreeWidget* tree)
{
    QStringList out;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        out << tree->topLevelItem(i)->text(0);
    return out;
}

// A demo machine in dir, the program's folder on it, this process switched to
// it (its uninstallers end at once).
bool useDemoMachine(const QTemporaryDir& dir)
{
    demo::Options o;
    // The demo machine lives inside the temporary directory and goes with it.
    o.root = dir.filePath(QStringLiteral("m"));
    o.uninstallerProgram = qEnvironmentVariable("KESTRUNE_TEST_BIN") + QStringLiteral("/demo-uninstaller");
    o.uninstallerSeconds = 0;
    QString error;
    if (!demo::makeDemoMachine(o, &error)) {
        // On failure the reason is printed and the caller's QVERIFY fails.
        qWarning("demo machine: %s", qPrintable(error));
        return false;
    }
    // The app's own folder sits in the demo machine's Program Files, and KESTRUNE_APP_DIR points
    // the process at it.
    const QString appDir = o.root + QStringLiteral("/C/Program Files/Kestrune");
    if (!QDir().mkpath(appDir))
        return false;
    qputenv("KESTRUNE_APP_DIR", QFile::encodeName(appDir));
    // Lists built on the previous machine are dropped before anything reads the demo one.
    resetManager();
    kestruneInitResources();
    return true;
}

// First top-level row whose name matches, or nullptr; tests use the null result to show a program
// has left the list.
QTreeWidgetItem* rowNamed(QTreeWidget* tree, const QString& name)
{
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        if (tree->topLevelItem(i)->text(0) == name)
            return tree->topLevelItem(i);
    return nullptr;
}

void waitForScan(UninstallRunWidget* run)
{
    // QTRY keeps the event loop turning while it waits, so results queued from the scan reach the
    // page; it fails after 20 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(!run->isScanning(), 20000);
}

// Answers the next message box with a button, remembering its text.
class BoxAnswer {
public:
    // The first poll is queued with a zero delay, so it runs only once the event loop turns,
    // typically inside the message box's own exec. The object must therefore exist before the
    // click that opens the box.
    explicit BoxAnswer(QMessageBox::StandardButton answer)
        : m_answer(answer)
    {
        QTimer::singleShot(0, &m_context, [this] { poll(); });
    }
    bool seen() const { return m_seen; }
    QString text() const { return m_text; }
    QMessageBox::Icon icon() const { return m_icon; }
    bool textFits() const { return m_textFits; }

private:
    // Polls every 10 ms up to 500 times, about five seconds, then stops with seen() still false.
    void poll()
    {
        // Only a message box counts; any other modal widget is treated as if none were open.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            if (++m_tries < 500)
                QTimer::singleShot(10, &m_context, [this] { poll(); });
            return;
        }
        m_seen = true;
        m_text = box->text();
        m_icon = box->icon();
        // The box shows every line of its text whole.
        for (QLabel* l : box->findChildren<QLabel*>()) {
            // Only the label carrying the box's own text is judged; when none matches, textFits()
            // stays false.
            if (l->text() != m_text)
                continue;
            // A wrapped label fits when its height covers what its current width needs; an
            // unwrapped one must be at least its size hint in both directions.
            m_textFits = l->wordWrap() ? l->height() >= l->heightForWidth(l->width())
                                       : l->width() >= l->sizeHint().width() && l->height() >= l->sizeHint().height();
        }
        // A box without a button of the asked kind is rejected instead, so it still closes.
        if (QAbstractButton* b = box->button(m_answer))
            b->click();
        else
            box->reject();
    }
    QObject m_context;   // ends the polling with the object
    QMessageBox::StandardButton m_answer;
    bool m_seen = false;
    int m_tries = 0;
    QString m_text;
    QMessageBox::Icon m_icon = QMessageBox::NoIcon;
    bool m_textFits = false;
};

} // namespace

// QtTest runs the private slots in declared order, calling init before and cleanup after each one,
// so every test starts and ends with the manager reset.
class TestUninstallPage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init() { resetManager(); }
    void cleanup() { resetManager(); }

    void freshCacheFillsRowsInBatchesWithoutAnEvent();
    void tabsAndSortOrders();
    void scanShowsProgramsAndReportsOneEvent();
    void uninstallerIsWatchedUntilItEnds();
    void uninstalledProgramLeavesTheMoversList();
    void installerProductGoesThroughTheInstallerTool();
    void failedLaunchAsksBeforeRemovingTheFolder();
    void stoppedScanLeavesNoLockHeld();
    void rowNineUninstallsADemoProgram();
    void rowsGetProgramIconsReadOffTheWindowThread();

private:
    // Started once for the whole run. It records every request, so tests can count the usage
    // events sent to kEventPath.
    ktest::TestServer m_server;
};

void TestUninstallPage::initTestCase()
{
    QString error;
    // Starts the server and trusts its certificate authority before any page can send it an event.
    QVERIFY2(m_server.start(&error), qPrintable(error));
    QVERIFY(ktest::trustTestCertificateAuthority());
    // The process's server base now points at m_server, so events the pages send are recorded
    // there.
    qputenv("KESTRUNE_SERVER_BASE", m_server.baseUrl().toUtf8());
    qunsetenv("KESTRUNE_PAYLOAD_KEY");
}

// Forty-five records with dates a day apart from 2025-01-01, so "App 44" (2025-02-14) is the
// newest; names are padded to two digits, e.g. "App 07".
void TestUninstallPage::freshCacheFillsRowsInBatchesWithoutAnEvent()
{
    ktest::TestMachine m;
    QList<InstalledApp> apps;
    for (int i = 0; i < 45; ++i)
        apps << record(QStringLiteral("App %1").arg(i, 2, 10, QLatin1Char('0')),
                       QDate(2025, 1, 1).addDays(i).toString(QStringLiteral("yyyy-MM-dd")), QStringLiteral("1MB"),
                       QStringLiteral("C:/Apps/%1").arg(i));
    // The blank record has the newest date of all, 2026-01-01, yet its command of only spaces
    // keeps it off every tab.
    InstalledApp blank = record(QStringLiteral("No command"), QStringLiteral("2026-01-01"), QStringLiteral("5MB"),
                                QStringLiteral("C:/Apps/x"));
    blank.uninstallString = QStringLiteral("  ");
    apps << blank;
    QVERIFY(cacheList(apps));
    // Only events after this point count, since earlier tests may have sent some.
    const int eventsBefore = m_server.requests(kEventPath).size();

    UninstallWidget page;
    UninstallRunWidget* run = page.runPage();
    // The page opens on its home page while the run page fills behind it.
    QCOMPARE(page.stack()->currentWidget(), page.homePage());
    // The cached list is read off the GUI thread, then filled in batches.
    QTRY_VERIFY_WITH_TIMEOUT(!run->isScanning(), 20000);
    // Right after reading ends, at least the first batch of 20 rows is in; the rest arrive later.
    QVERIFY(run->tree()->topLevelItemCount() >= 20);
    QTRY_COMPARE(run->tree()->topLevelItemCount(), 45);
    // Newest first; the record without a command is in no tab.
    QCOMPARE(run->tree()->topLevelItem(0)->text(0), QStringLiteral("App 44"));
    QVERIFY(!rowNamed(run->tree(), QStringLiteral("No command")));
    QCOMPARE(run->tabButton(RegularAppCategory)->text(), QStringLiteral("常规软件"));
    // The title counts the 45 listed programs at 1 MB each, 45 × 1048576 bytes; the blank record's
    // 5MB is not included.
    QCOMPARE(run->titleLabel()->text(), uninstallTitleText(45, 45LL * 1048576, false));
    QCOMPARE(run->actionButton()->text(), QStringLiteral("一键卸载"));
    QVERIFY(!run->refreshButton()->isHidden());

    // Showing the run page on a cached list sends no event; the 300 ms wait gives one time to
    // arrive if it were sent.
    page.preScan();
    QCOMPARE(page.stack()->currentWidget(), run);
    QTest::qWait(300);
    QCOMPARE(m_server.requests(kEventPath).size(), eventsBefore);

    // A scan's progress step that adds the missing rows while a batch is
    // still filling: every program gets one row, none two.
    run->sizeHeaderButton()->click();
    // Re-sorting rebuilds the rows, and straight after only the first batch of 20 is in.
    QCOMPARE(run->tree()->topLevelItemCount(), 20);
    // The missing 25 rows are added at once. The 50 ms wait then lets the batches still queued
    // fire, and they must add nothing.
    run->appendMissingRows(0);
    QCOMPARE(run->tree()->topLevelItemCount(), 45);
    QTest::qWait(50);
    QCOMPARE(run->tree()->topLevelItemCount(), 45);
    // 45 distinct names in 45 rows, so no program appears twice.
    const QStringList shown = rowNames(run->tree());
    QCOMPARE(QSet<QString>(shown.begin(), shown.end()).size(), 45);
}

void TestUninstallPage::tabsAndSortOrders()
{
    ktest::TestMachine m;
    // Beta and Alpha share a date, Gamma's date and Delta's size are unknown, and the last two
    // carry "windows" in the name or the folder.
    const QList<InstalledApp> apps = {
        record(QStringLiteral("Beta"), QStringLiteral("2025-05-01"), QStringLiteral("10MB"), QStringLiteral("C:/B")),
        record(QStringLiteral("Alpha"), QStringLiteral("2025-05-01"), QStringLiteral("2GB"), QStringLiteral("C:/A")),
        record(QStringLiteral("Gamma"), QStringLiteral("未知"), QStringLiteral("1KB"), QStringLiteral("C:/G")),
        record(QStringLiteral("Delta"), QStringLiteral("2026-01-01"), QStringLiteral("未知"), QStringLiteral("C:/D")),
        record(QStringLiteral("Driver for WINDOWS"), QStringLiteral("2024-01-01"), QStringLiteral("1MB"),
               QStringLiteral("C:/Drv")),
        record(QStringLiteral("Tool"), QStringLiteral("2024-02-01"), QStringLiteral("1MB"),
               QStringLiteral("C:/Program Files/WindowsApps/Tool")),
    };
    QVERIFY(cacheList(apps));
    UninstallRunWidget run;
    // Only the four regular programs become rows.
    QTRY_COMPARE(run.tree()->topLevelItemCount(), 4);
    // Newest first: Delta (2026) leads, Alpha comes before Beta on their shared date, and Gamma
    // with no date is last.
    QCOMPARE(rowNames(run.tree()), (QStringList{"Delta", "Alpha", "Beta", "Gamma"}));
    QCOMPARE(run.dateHeaderButton()->text(), QStringLiteral("安装时间 ↓"));

    // Clicking the date header turns the order to oldest first. Alpha still precedes Beta and
    // Gamma's unknown date stays last.
    run.dateHeaderButton()->click();
    QCOMPARE(run.sortMode(), int(SortDateOldestFirst));
    QCOMPARE(rowNames(run.tree()), (QStringList{"Alpha", "Beta", "Delta", "Gamma"}));
    QCOMPARE(run.dateHeaderButton()->text(), QStringLiteral("安装时间 ↑"));
    run.dateHeaderButton()->click();
    QCOMPARE(rowNames(run.tree()), (QStringList{"Delta", "Alpha", "Beta", "Gamma"}));
    // By size: 2GB, 10MB, 1KB, and Delta's unknown size last. The arrow moves to the size header
    // and leaves the date header.
    run.sizeHeaderButton()->click();
    QCOMPARE(rowNames(run.tree()), (QStringList{"Alpha", "Beta", "Gamma", "Delta"}));
    QCOMPARE(run.sizeHeaderButton()->text(), QStringLiteral("大小 ↓"));
    QCOMPARE(run.dateHeaderButton()->text(), QStringLiteral("安装时间"));
    QCOMPARE(run.tree()->topLevelItem(0)->text(2), QStringLiteral("2GB"));
    QCOMPARE(run.tree()->topLevelItem(3)->text(1), QStringLiteral("2026-01-01"));
    QCOMPARE(run.tree()->topLevelItem(3)->text(2), QStringLiteral("未知"));
    // Column 3 holds the uninstall action; columns 1 and 2 hold date and size.
    QCOMPARE(run.tree()->topLevelItem(3)->text(3), QStringLiteral("卸载"));

    // "windows" in any letter case, in the name or the folder: the system tab.
    run.tabButton(SystemAppCategory)->click();
    QCOMPARE(run.currentCategory(), int(SystemAppCategory));
    QCOMPARE(rowNames(run.tree()), (QStringList{"Driver for WINDOWS", "Tool"}));
    run.tabButton(RegularAppCategory)->click();
    QCOMPARE(run.tree()->topLevelItemCount(), 4);

    // The regular tab emptied: the page moves to the system tab.
    for (const InstalledApp& a : apps.mid(0, 4))
        run.removeAppFromPage(a);
    // With Beta, Alpha, Gamma and Delta removed, the regular tab is empty, so the system tab is
    // selected and its button checked.
    QCOMPARE(run.currentCategory(), int(SystemAppCategory));
    QVERIFY(run.tabButton(SystemAppCategory)->isChecked());
    QCOMPARE(run.tree()->topLevelItemCount(), 2);
    // The title follows the tab now shown: two programs at 1 MB, 2 × 1048576 bytes.
    QCOMPARE(run.titleLabel()->text(), uninstallTitleText(2, 2 * 1048576, false));
}

void TestUninstallPage::scanShowsProgramsAndReportsOneEvent()
{
    ktest::TestMachine m;
    // Two entries of 2048 KB each. No cache was written, so the page has to scan.
    QVERIFY(addEntry(m, QStringLiteral("One"), QStringLiteral("One"), QStringLiteral("C:\\Program Files\\One"),
                     QStringLiteral("\"C:\\Program Files\\One\\uninst.exe\"")));
    QVERIFY(addEntry(m, QStringLiteral("Two"), QStringLiteral("Two"), QStringLiteral("C:\\Program Files\\Two"),
                     QStringLiteral("\"C:\\Program Files\\Two\\uninst.exe\"")));
    const int eventsBefore = m_server.requests(kEventPath).size();
    UninstallWidget page;
    UninstallRunWidget* run = page.runPage();
    // The scan starts as the page is built, with the action button showing the scanning text and
    // refresh hidden.
    QVERIFY(run->isScanning());
    QCOMPARE(run->actionButton()->text(), QStringLiteral("扫描中"));
    QVERIFY(run->refreshButton()->isHidden());
    waitForScan(run);
    QCOMPARE(rowNames(run->tree()).size(), 2);
    QCOMPARE(run->actionButton()->text(), QStringLiteral("一键卸载"));
    // One event arrives after the scan; its size is 2 × 2048 KB × 1024 = 4194304 bytes.
    QVERIFY(m_server.waitForRequests(kEventPath, eventsBefore + 1));
    const QJsonObject event = m_server.requests(kEventPath).last().json;
    QCOMPARE(event.value(QStringLiteral("module")).toString(), QStringLiteral("app_uninstall"));
    QCOMPARE(event.value(QStringLiteral("eventCode")).toString(), QStringLiteral("scan_result"));
    QCOMPARE(event.value(QStringLiteral("scanItemCount")).toInt(), 2);
    QCOMPARE(event.value(QStringLiteral("scanSizeBytes")).toDouble(), 2 * 2048.0 * 1024);

    // The refresh button rescans from the registry.
    QSignalSpy rescans(&page, &UninstallWidget::reScanClicked);
    // Deleting "Two" straight from the registry shows only in a new scan, so a single row left
    // proves the refresh read the registry again.
    QVERIFY(Registry::deleteTree(kUninstallRoot + QStringLiteral("\\Two")) == kplat::RegStatus::Ok);
    run->refreshButton()->click();
    // The click also reaches the page as one reScanClicked.
    QCOMPARE(rescans.count(), 1);
    waitForScan(run);
    QCOMPARE(rowNames(run->tree()), QStringList{QStringLiteral("One")});
}

void TestUninstallPage::uninstallerIsWatchedUntilItEnds()
{
    ktest::TestMachine m;
    // The folder name has a space, so the command's quoting matters.
    const QString folder = QStringLiteral("C:\\Program Files\\Held App");
    const QString host = m.path(folder);
    // The release file holds the uninstaller running for as long as the test needs. args.txt
    // receives each argument the uninstaller was given, one per line.
    const QString release = m.root() + QStringLiteral("/release");
    const QString args = m.root() + QStringLiteral("/args.txt");
    // The command carries "/S" and a quoted argument containing a space, which must reach the
    // uninstaller as one argument.
    QVERIFY(addEntry(m, QStringLiteral("Held"), QStringLiteral("Held App"), folder,
                     QStringLiteral("\"%1\\uninst.exe\" /S \"/LOG=C:\\a b.txt\"").arg(folder)));
    QVERIFY(addEntry(m, QStringLiteral("Other"), QStringLiteral("Other"), QStringLiteral("C:\\Program Files\\Other"),
                     QStringLiteral("\"C:\\Program Files\\Other\\uninst.exe\"")));
    // The program's uninstaller: records its arguments, waits to be released,
    // then the demo machine's uninstaller removes the folder and the entry.
    const QByteArray script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + QFile::encodeName(args) + "\"\nwhile [ ! -e \""
        + QFile::encodeName(release) + "\" ]; do sleep 0.05; done\nexec \"" + QFile::encodeName(host)
        + "/real-uninst\"\n";
    // The script writes its arguments, loops until the release file exists, then execs the demo
    // uninstaller at real-uninst, which removes the "Held" entry and the folder.
    QVERIFY(m.writeFile(folder + QStringLiteral("\\uninst.exe"), script));
    // Owner read, write and execute, so the script can be run.
    QVERIFY(QFile::setPermissions(host + QStringLiteral("/uninst.exe"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QVERIFY(installDemoUninstaller(m, host + QStringLiteral("/real-uninst"), QStringLiteral("Held"), folder));

    UninstallWidget page;
    UninstallRunWidget* run = page.runPage();
    waitForScan(run);
    QTreeWidgetItem* item = rowNamed(run->tree(), QStringLiteral("Held App"));
    QVERIFY(item);
    QSignalSpy actions(&page, &UninstallWidget::cleanNowClicked);
    // Clicks on the name, date and size columns start nothing.
    for (int column : {0, 1, 2})
        run->onTreeItemClicked(item, column);
    QVERIFY(!run->isWatching());
    QCOMPARE(actions.count(), 0);

    // Only column 3 launches: the page starts watching, emits cleanNowClicked once and checks
    // every 1500 ms.
    run->onTreeItemClicked(item, 3);
    QVERIFY(run->isWatching());
    QCOMPARE(actions.count(), 1);
    QVERIFY(run->watchTimer()->isActive());
    QCOMPARE(run->watchTimer()->interval(), 1500);
    const qint64 pid = run->watchedProcessId();
    QVERIFY(pid > 0);
    QTRY_VERIFY(QFileInfo::exists(args));
    QFile argsFile(args);
    QVERIFY(argsFile.open(QIODevice::ReadOnly));
    // Each argument arrives whole: the quoted one keeps its space and loses its quotes.
    QCOMPARE(QString::fromUtf8(argsFile.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
             (QStringList{QStringLiteral("/S"), QStringLiteral("/LOG=C:\\a b.txt")}));

    // While the uninstaller runs, ticks only count.
    for (int i = 0; i < 3; ++i)
        run->onPostActionRefreshTimeout();
    QVERIFY(!run->isScanning());
    QCOMPARE(run->watchTicks(), 3);
    QVERIFY(rowNamed(run->tree(), QStringLiteral("Held App")));

    // Writing the release file lets the script go on to the real uninstaller.
    QVERIFY(m.writeFile(release, "go"));
    QVERIFY(kplat::waitForProcessExit(pid, 20000));
    // With the process gone, the next tick starts the rescan.
    run->onPostActionRefreshTimeout();
    // A silent scan: the list stays as it was until it ends.
    QVERIFY(run->isScanning());
    QVERIFY(run->keepsList());
    QCOMPARE(run->actionButton()->text(), QStringLiteral("一键卸载"));
    QVERIFY(rowNamed(run->tree(), QStringLiteral("Held App")));
    waitForScan(run);
    // Once the silent scan ends, the list drops "Held App" and watching stops along with its
    // timer.
    QCOMPARE(rowNames(run->tree()), QStringList{QStringLiteral("Other")});
    QVERIFY(!run->isWatching());
    QVERIFY(!run->watchTimer()->isActive());
    QVERIFY(!Registry::keyExists(kUninstallRoot + QStringLiteral("\\Held")));
    QVERIFY(!QFileInfo::exists(host));
}

// A program the page uninstalls leaves the program mover's cached list (held
// and stored) and its figure at once, before that page is ever opened; the
// other program stays as it was.
void TestUninstallPage::uninstalledProgramLeavesTheMoversList()
{
    ktest::TestMachine m;
    const QString folder = QStringLiteral("C:\\Program Files\\Gone App");
    const QString host = m.path(folder);
    QVERIFY(addEntry(m, QStringLiteral("Gone"), QStringLiteral("Gone App"), folder,
                     QStringLiteral("\"%1\\uninst.exe\" /S").arg(folder)));
    QVERIFY(addEntry(m, QStringLiteral("Kept"), QStringLiteral("Kept App"), QStringLiteral("C:\\Program Files\\Kept App"),
                     QStringLiteral("\"C:\\Program Files\\Kept App\\uninst.exe\"")));
    // Here the demo uninstaller is the program's uninst.exe itself, so it runs at once and removes
    // "Gone" and its folder.
    QVERIFY(installDemoUninstaller(m, host + QStringLiteral("/uninst.exe"), QStringLiteral("Gone"), folder));
    // The program mover's list, as its pre-scan keeps it.
    CDataManager* dm = CDataManager::instance();
    // Both programs are movable. The list is stored as the mover's cache, and its time and the
    // kept program's size are noted for later.
    const QList<SoftwareMoveItem> listed = dm->listMovableSoftware({});
    QCOMPARE(listed.size(), 2);
    dm->setSoftwareMoveCache(listed, true);
    const QDateTime listedAt = dm->cacheSummary(QStringLiteral("software_move")).time;
    qint64 keptSize = 0;
    for (const SoftwareMoveItem& i : listed)
        if (i.name == QLatin1String("Kept App"))
            keptSize = i.size;
    QVERIFY(keptSize > 0);
    // The total exceeds the kept program's size, so "Gone App" adds to it.
    QVERIFY(dm->cacheSummary(QStringLiteral("software_move")).totalBytes > keptSize);

    UninstallWidget page;
    UninstallRunWidget* run = page.runPage();
    waitForScan(run);
    // The uninstall goes through this page's row action; the mover's page is never built.
    run->onTreeItemClicked(rowNamed(run->tree(), QStringLiteral("Gone App")), 3);
    QVERIFY(run->isWatching());
    QVERIFY(kplat::waitForProcessExit(run->watchedProcessId(), 20000));
    run->onPostActionRefreshTimeout();
    waitForScan(run);
    QCOMPARE(rowNames(run->tree()), QStringList{QStringLiteral("Kept App")});
    QVERIFY(!QFileInfo::exists(host));

    auto movable = [dm] {
        QStringList names;
        for (const SoftwareMoveItem& i : dm->softwareMoveItems())
            names << i.name;
        return names;
    };
    // The held list drops the program within 20 seconds.
    QTRY_COMPARE_WITH_TIMEOUT(movable(), QStringList{QStringLiteral("Kept App")}, 20000);
    const CacheSummary figures = dm->cacheSummary(QStringLiteral("software_move"));
    QVERIFY(figures.fresh);
    // The figures now sum only the kept program: its size and one row.
    QCOMPARE(figures.totalBytes, keptSize);
    QCOMPARE(figures.rowCount, 1);
    // The list is no fresher for losing a program.
    QCOMPARE(figures.time, listedAt);
    // Background writes are flushed so the stored table read next reflects the removal.
    dm->flushBackgroundWrites();
    QList<SoftwareMoveItem> stored;
    QDateTime storedTime;
    QVERIFY(readCacheSoftwareMoveTable(&stored, &storedTime));
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored.first().name, QStringLiteral("Kept App"));
}

void TestUninstallPage::installerProductGoesThroughTheInstallerTool()
{
    ktest::TestMachine m;
    const QString code = QStringLiteral("{7B1A9C44-3F9A-4E1E-9A5B-0D2C1B6E8F10}");
    QVERIFY(addEntry(m, code, QStringLiteral("Python 3.12"), QStringLiteral("C:\\Program Files\\Python312"),
                     QStringLiteral("MsiExec.exe /I") + code));
    // WindowsInstaller set to 1 marks the entry as an Installer product whose subkey is its
    // product code; its own command uses /I.
    QVERIFY(m.setReg(kUninstallRoot + QLatin1Char('\\') + code, QStringLiteral("WindowsInstaller"), RegValue::dword(1)));
    QVERIFY(addEntry(m, QStringLiteral("Stays"), QStringLiteral("Stays"), QStringLiteral("C:\\Program Files\\Stays"),
                     QStringLiteral("\"C:\\Program Files\\Stays\\uninst.exe\"")));
    UninstallRunWidget run;
    waitForScan(&run);
    run.onTreeItemClicked(rowNamed(run.tree(), QStringLiteral("Python 3.12")), 3);
    QVERIFY(run.isWatching());
    // Exactly one tool launch is recorded: msiexec from the machine's System32, with /x and the
    // product code, not the entry's command.
    const auto calls = kplat::tooltest::calls();
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.first().program, m.path(QStringLiteral("C:\\Windows\\System32\\msiexec.exe")));
    QCOMPARE(calls.first().args, (QStringList{QStringLiteral("/x"), code}));
    QVERIFY(kplat::waitForProcessExit(run.watchedProcessId(), 10000));
    run.onPostActionRefreshTimeout();
    waitForScan(&run);
    QCOMPARE(rowNames(run.tree()), QStringList{QStringLiteral("Stays")});
    // The rescan leaves only "Stays", and the product's folder is gone.
    QVERIFY(!QFileInfo::exists(m.path(QStringLiteral("C:\\Program Files\\Python312"))));
}

void TestUninstallPage::failedLaunchAsksBeforeRemovingTheFolder()
{
    ktest::TestMachine m;
    const QString folder = QStringLiteral("C:\\Program Files (x86)\\Lost");
    // addEntry writes app.exe but no uninst.exe, so the command points to a missing file.
    QVERIFY(addEntry(m, QStringLiteral("Lost"), QStringLiteral("Lost"), folder,
                     QStringLiteral("\"%1\\uninst.exe\"").arg(folder)));
    // A nested file, so removal has to take the whole tree.
    QVERIFY(m.writeFile(folder + QStringLiteral("\\data\\big.dat"), "data"));
    // Registered with Program Files itself as its folder, uninstaller gone.
    QVERIFY(addEntry(m, QStringLiteral("Broken"), QStringLiteral("旧版工具箱"), QStringLiteral("C:\\Program Files (x86)"),
                     QStringLiteral("\"C:\\Program Files (x86)\\Broken\\uninst.exe\"")));
    UninstallRunWidget run;
    waitForScan(&run);
    // cleanNowClicked counts actions the page reports. A declined or refused removal must not add
    // one.
    QSignalSpy actions(&run, &UninstallRunWidget::cleanNowClicked);

    {
        // Created before the click so its poll is queued when the box opens.
        BoxAnswer no(QMessageBox::No);
        run.onTreeItemClicked(rowNamed(run.tree(), QStringLiteral("Lost")), 3);
        // The folder is checked on a thread; the question follows.
        QTRY_VERIFY_WITH_TIMEOUT(no.seen(), 5000);
        QCOMPARE(no.icon(), QMessageBox::Question);
        QVERIFY2(no.text().contains(QStringLiteral("C:\\Program Files (x86)\\Lost")), qPrintable(no.text()));
        QVERIFY(no.text().contains(QStringLiteral("未找到卸载程序")));
        QVERIFY(no.textFits());
    }
    // Answering No keeps the folder and starts no watch.
    QVERIFY(QFileInfo::exists(m.path(folder + QStringLiteral("\\data\\big.dat"))));
    QVERIFY(!run.isWatching());
    QCOMPARE(actions.count(), 0);

    {
        BoxAnswer refused(QMessageBox::Ok);
        run.onTreeItemClicked(rowNamed(run.tree(), QStringLiteral("旧版工具箱")), 3);
        QTRY_VERIFY_WITH_TIMEOUT(refused.seen(), 5000);
        QCOMPARE(refused.icon(), QMessageBox::Warning);
        QVERIFY2(refused.text().contains(QStringLiteral("系统或公共目录")), qPrintable(refused.text()));
        QVERIFY(refused.textFits());
    }
    // The refusal removes nothing: the "Lost" folder, which also sits in Program Files (x86),
    // still has its app.exe.
    QVERIFY(QFileInfo::exists(m.path(folder + QStringLiteral("\\app.exe"))));
    QVERIFY(!run.isWatching());

    {
        BoxAnswer yes(QMessageBox::Yes);
        run.onTreeItemClicked(rowNamed(run.tree(), QStringLiteral("Lost")), 3);
        QTRY_VERIFY_WITH_TIMEOUT(yes.seen(), 5000);
    }
    // The removal is awaited until the page's flag clears.
    QTRY_VERIFY_WITH_TIMEOUT(!run.isRemovingFolder(), 10000);
    QVERIFY(!QFileInfo::exists(m.path(folder)));
    // Only the program's folder goes, not the Program Files (x86) folder holding it.
    QVERIFY(QFileInfo(m.path(QStringLiteral("C:\\Program Files (x86)"))).isDir());
    // Nothing to wait for: the first tick rescans.
    QVERIFY(run.isWatching());
    // A folder removal starts a watch with no process (id 0) and counts as one action, so the next
    // tick rescans.
    QCOMPARE(run.watchedProcessId(), 0);
    QCOMPARE(actions.count(), 1);
    run.onPostActionRefreshTimeout();
    QVERIFY(run.isScanning());
    waitForScan(&run);

    // A folder that cannot go entirely: the user is told.
    QVERIFY(m.writeFile(folder + QStringLiteral("\\a.dat"), "a"));
    QVERIFY(m.writeFile(folder + QStringLiteral("\\b.dat"), "b"));
    // Deletes are made to fail with the in-use status, so the folder cannot be removed whole.
    kplat::faults::failDeletesAfter(0, kplat::DeleteStatus::InUse, 1);
    // The removal waits until the answer to the question is out of the way,
    // so the two boxes never meet.
    QSemaphore go;
    // The semaphore starts with no permits, so the removal waits here until go.release().
    // Acquiring and then releasing leaves the permit for any later call.
    kplat::faults::beforeConfinedAction([&go](const QString&) {
        go.acquire();
        go.release();
    });
    {
        BoxAnswer yes(QMessageBox::Yes);
        run.onTreeItemClicked(rowNamed(run.tree(), QStringLiteral("Lost")), 3);
        QTRY_VERIFY_WITH_TIMEOUT(yes.seen(), 5000);
    }
    // The second box is watched before the removal is let go, so its poll is already queued when
    // that box appears.
    BoxAnswer told(QMessageBox::Ok);
    go.release();
    QTRY_VERIFY_WITH_TIMEOUT(told.seen(), 10000);
    kplat::faults::beforeConfinedAction(nullptr);
    QVERIFY2(told.text().contains(QStringLiteral("正在被占用")), qPrintable(told.text()));
    // The failed removal reports no action.
    QCOMPARE(actions.count(), 1);
}

void TestUninstallPage::stoppedScanLeavesNoLockHeld()
{
    ktest::TestMachine m;
    // Entries without a size walk their folders, so the scan takes a while.
    for (int i = 0; i < 150; ++i) {
        // 150 entries with no size, each with 20 files in its folder: 3000 files to walk.
        const QString folder = QStringLiteral("C:\\Program Files\\P%1").arg(i);
        const QString key = kUninstallRoot + QStringLiteral("\\P%1").arg(i);
        QVERIFY(m.setReg(key, QStringLiteral("DisplayName"), RegValue::sz(QStringLiteral("P%1").arg(i))));
        QVERIFY(m.setReg(key, QStringLiteral("UninstallString"), RegValue::sz(folder + QStringLiteral("\\u.exe"))));
        QVERIFY(m.setReg(key, QStringLiteral("InstallLocation"), RegValue::sz(folder)));
        for (int f = 0; f < 20; ++f)
            QVERIFY(m.writeFile(folder + QStringLiteral("\\f%1.dat").arg(f), "x"));
    }
    {
        UninstallWidget page;
        // Building the page starts the scan.
        QVERIFY(page.runPage()->isScanning());
        // stopScan ends it at once, before it finishes.
        page.stopScan();
        QVERIFY(!page.runPage()->isScanning());
        // A new scan runs to its end.
        page.runPage()->startAppScan(false);
        waitForScan(page.runPage());
        // All 150 programs come back, so the stopped scan left nothing blocking this one.
        QCOMPARE(page.runPage()->records().size(), 150);
    }
    // A page destroyed while it scans: the next scan is not blocked by it.
    CDataManager::instance()->clearInstalledAppsCache();
    {
        // Destroyed while its scan is running.
        UninstallRunWidget doomed;
        QVERIFY(doomed.isScanning());
    }
    // Cleared again so the list read below comes from the scan started next.
    CDataManager::instance()->clearInstalledAppsCache();
    {
        // The scan works on this test's machine: it ends before the machine goes.
        ktest::JoinedThread scan([] { CDataManager::instance()->scanInstalledApps(); });
        // The scan must finish within 30 seconds; a lock left held by the destroyed page would
        // keep it from doing so.
        QVERIFY(scan.wait(30000));
    }
    QCOMPARE(CDataManager::instance()->installedApps().size(), 150);
    // The finished scan also left a stored list that loads back.
    QVERIFY(CDataManager::instance()->loadInstalledAppsCache());
}

// The main window's row 9 on the demo machine: the program's own uninstaller
// runs, and the rescan after it shows the program gone; the badge follows.
void TestUninstallPage::rowNineUninstallsADemoProgram()
{
    QTemporaryDir dir;
    // Switches the process to a demo machine inside dir.
    QVERIFY(useDemoMachine(dir));
    {
        MainWindowOptions quiet;
        // No background work starts, so the only scan is the one asked for below.
        quiet.startBackgroundWork = false;
        MainWindow w(nullptr, quiet);
        // Starting row 9's scan creates its page and shows its run page straight away.
        w.startPageScan(9);
        auto* page = qobject_cast<UninstallWidget*>(w.existingPage(9));
        QVERIFY(page);
        QCOMPARE(page->stack()->currentWidget(), page->runPage());
        UninstallRunWidget* run = page->runPage();
        waitForScan(run);
        QVERIFY(rowNamed(run->tree(), QStringLiteral("微信")));
        // Badge bytes from the scanned list before the uninstall.
        const qint64 before = uninstallBadgeBytes(CDataManager::instance()->installedApps());

        w.selectRow(9);
        // Column 3 runs the program's own uninstaller from the demo machine, which ends at once.
        run->onTreeItemClicked(rowNamed(run->tree(), QStringLiteral("微信")), 3);
        QVERIFY(run->isWatching());
        QVERIFY(kplat::waitForProcessExit(run->watchedProcessId(), 20000));
        run->onPostActionRefreshTimeout();
        waitForScan(run);
        QVERIFY(!rowNamed(run->tree(), QStringLiteral("微信")));
        QVERIFY(rowNamed(run->tree(), QStringLiteral("腾讯QQ")));
        // The program's folder is gone on the host while the other demo program remains.
        QVERIFY(!QFileInfo::exists(kplat::hostPath(QStringLiteral("C:\\Program Files (x86)\\Tencent\\WeChat"))));
        QVERIFY(uninstallBadgeBytes(CDataManager::instance()->installedApps()) < before);
        // The window has no page work left once the rescan ends.
        QVERIFY(!w.isPageWorkRunning());
    }
    // Clears the demo lists and environment and reloads the machine, so the process leaves the
    // demo machine.
    resetManager();
    qunsetenv("KESTRUNE_MACHINE_ROOT");
    qunsetenv("KESTRUNE_APP_DIR");
    kplat::Machine::reload();
}

// The rows are built without reading a program file on the window thread:
// each row shows the placeholder, and the program's own icon (read on the
// readers' thread) replaces it.
void TestUninstallPage::rowsGetProgramIconsReadOffTheWindowThread()
{
    QTemporaryDir dir;
    QVERIFY(useDemoMachine(dir));
    // Icons are kept per icon text for the program's life: 微信's entry gets
    // an icon text no earlier page read, so its icon is read here.
    bool marked = false;
    // Both the 32-bit and the native Uninstall keys are searched for the entry.
    for (const QString& root : {kUninstallRoot, QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall")}) {
        for (const QString& sub : Registry::subKeys(root)) {
            const QString key = root + QLatin1Char('\\') + sub;
            const auto name = Registry::value(key, QStringLiteral("DisplayName"));
            const auto icon = Registry::value(key, QStringLiteral("DisplayIcon"));
            if (name && name->toString() == QStringLiteral("微信") && icon && !icon->toString().isEmpty()) {
                // Appending ",0" gives the entry an icon text no earlier page read, so its icon
                // cannot come from what is kept.
                QCOMPARE(Registry::setValue(key, QStringLiteral("DisplayIcon"), RegValue::sz(icon->toString() + QStringLiteral(",0"))),
                         kplat::RegStatus::Ok);
                marked = true;
            }
        }
    }
    QVERIFY(marked);
    ktest::ThreadCounts reads;
    // Every icon read is counted by the thread it runs on.
    kplat::faults::beforeIconRead([&](const QString&) { reads.count(); });
    {
        UninstallWidget page;
        page.preScan();
        UninstallRunWidget* run = page.runPage();
        waitForScan(run);
        QTRY_VERIFY(run->tree()->topLevelItemCount() > 3);
        // All queued icon reads finish within 10 seconds.
        QTRY_COMPARE_WITH_TIMEOUT(appIconReadsPending(), 0, 10000);
        // None of the reads ran on the window thread.
        QCOMPARE(reads.window.load(), 0);
        QVERIFY(reads.other.load() > 0);
        QTreeWidgetItem* wechat = rowNamed(run->tree(), QStringLiteral("微信"));
        QVERIFY(wechat);
        // The program's own icon, as the file gives it (read here by the test).
        InstalledApp app;
        for (const InstalledApp& a : CDataManager::instance()->installedApps())
            if (a.name == QStringLiteral("微信"))
                app = a;
        // The first candidate from the entry's icon, command and path is the file the icon is read
        // from here.
        const QStringList candidates = appIconCandidates(app.icon, app.uninstallString, app.path);
        QVERIFY(!candidates.isEmpty());
        const QIcon own = kplat::fileIcon(candidates.first());
        QVERIFY(!own.isNull());
        // The row shows that icon at 32×32, not the placeholder.
        QCOMPARE(wechat->icon(0).pixmap(32, 32).toImage(), own.pixmap(32, 32).toImage());
        QVERIFY(wechat->icon(0).pixmap(32, 32).toImage() != appIconPlaceholder().pixmap(32, 32).toImage());
    }
    // Removes the hook and undoes the demo state, as the test above does.
    kplat::faults::beforeIconRead(nullptr);
    resetManager();
    qunsetenv("KESTRUNE_MACHINE_ROOT");
    qunsetenv("KESTRUNE_APP_DIR");
    kplat::Machine::reload();
}

// QTEST_MAIN builds the application object the widgets need and runs every private slot.
QTEST_MAIN(TestUninstallPage)
#include "tst_uninstallpage.moc"
