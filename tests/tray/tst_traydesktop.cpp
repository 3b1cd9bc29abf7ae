// The tray program on a real desktop: an Xvfb display with a system tray
// (trayer), the keep-alive service installed as the main program's first
// start does and started as the system's start does, the icon clicked and
// its menu driven with xdotool.

#include "server/serviceinstall.h"
#include "tests/support/stubprogram.h"
#include "tests/support/testmachine.h"
#include "tests/support/xvfbdisplay.h"

#include "platform/environment.h"
#include "platform/paths.h"
#include "platform/processes.h"
#include "platform/services.h"
#include "platform/winmsg.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRect>
#include <QSystemTrayIcon>
#include <QStandardPaths>
#include <QtTest>

#include <unistd.h>

namespace svc = kplat::services;

namespace {

bool waitFor(const std::function<bool()>& condition, int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        if (condition())
            return true;
        QThread::msleep(50);
    }
    return condition();
}

// An X display of its own with a system tray at its bottom right.
class TrayDisplay {
public:
    bool start(QString* why) { return startDisplay(why) && startTray(why); }
    // The display alone, without a tray yet.
    bool startDisplay(QString* why)
    {
        for (const char* tool : {"trayer", "xdotool"}) {
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty()) {
                *why = QStringLiteral("%1 is not installed (scripts/deps.sh installs it)").arg(QLatin1String(tool));
                return false;
            }
        }
        return m_x.start(why);
    }
    bool startTray(QString* why)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_x.display());
        m_trayer.setProcessEnvironment(env);
        m_trayer.start(QStringLiteral("trayer"),
                       {QStringLiteral("--edge"), QStringLiteral("bottom"), QStringLiteral("--align"),
                        QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                        QStringLiteral("--heighttype"), QStringLiteral("pixel"), QStringLiteral("--height"),
                        QStringLiteral("24"), QStringLiteral("--SetDockType"), QStringLiteral("true"),
                        QStringLiteral("--transparent"), QStringLiteral("false")});
        if (!m_trayer.waitForStarted(5000)) {
            *why = QStringLiteral("trayer did not start");
            return false;
        }
        // A tray program started before the tray has taken its selection
        // finds no tray and goes on without an icon: wait until one would
        // find it.
        if (!waitFor([this] { return trayAvailable(); }, 60000)) {
            *why = QStringLiteral("the tray never became available");
            return false;
        }
        return true;
    }
    // Whether a program started now finds the system tray, asked as the tray
    // program asks (this test's executable in its probe mode).
    bool trayAvailable() const
    {
        QProcess p;
        QProcessEnvironment env = m_x.environment();
        env.insert(QStringLiteral("KESTRUNE_TRAY_PROBE"), QStringLiteral("1"));
        p.setProcessEnvironment(env);
        p.start(QCoreApplication::applicationFilePath(), QStringList());
        return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }
    QString display() const { return m_x.display(); }

    // Runs xdotool on the display; its output lines.
    QStringList xdotool(const QStringList& args) const
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_x.display());
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("xdotool"), args);
        if (!p.waitForFinished(10000))
            return {};
        return QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    QList<quint64> visibleWindows(qint64 pid) const
    {
        QList<quint64> out;
        for (const QString& line : xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                             QStringLiteral("--pid"), QString::number(pid)}))
            out << line.trimmed().toULongLong();
        return out;
    }
    QRect geometry(quint64 window) const
    {
        QRect r;
        for (const QString& line : xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"),
                                             QString::number(window)})) {
            const QStringList kv = line.split(QLatin1Char('='));
            if (kv.size() != 2)
                continue;
            const int v = kv.at(1).toInt();
            if (kv.at(0) == QLatin1String("X"))
                r.moveLeft(v);
            else if (kv.at(0) == QLatin1String("Y"))
                r.moveTop(v);
            else if (kv.at(0) == QLatin1String("WIDTH"))
                r.setWidth(v);
            else if (kv.at(0) == QLatin1String("HEIGHT"))
                r.setHeight(v);
        }
        return r;
    }
    void click(const QPoint& at, int button) const
    {
        xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()), QStringLiteral("click"),
                 QString::number(button)});
    }
    ~TrayDisplay()
    {
        // The tray first, then its display (with the member's own end).
        if (m_trayer.state() != QProcess::NotRunning) {
            m_trayer.terminate();
            if (!m_trayer.waitForFinished(3000)) {
                m_trayer.kill();
                m_trayer.waitForFinished(3000);
            }
        }
    }

private:
    ktest::XvfbDisplay m_x;
    QProcess m_trayer;
};

// Ends what the test started, before its machine goes.
struct EndAll {
    QString trayPath;
    ~EndAll()
    {
        const qint64 service = svc::processId(keepAliveServiceName());
        if (svc::state(keepAliveServiceName()) == kplat::ServiceState::Running)
            svc::stop(keepAliveServiceName());
        if (service > 0 && !kplat::waitForProcessExit(service, 5000))
            kplat::terminateProcess(service);
        for (qint64 pid : kplat::findProcessesByImage(trayPath)) {
            kplat::terminateProcess(pid);
            kplat::waitForProcessExit(pid, 3000);
        }
    }
};

} // namespace

class TrayDesktopTest : public QObject {
    Q_OBJECT
private slots:
    void iconMenuAndKeepAlive();
    void iconAppearsWhenTheTrayStartsLater();
};

void TrayDesktopTest::iconMenuAndKeepAlive()
{
    ktest::TestMachine m;
    TrayDisplay x;
    QString why;
    QVERIFY2(x.start(&why), qPrintable(why));
    const QString folder = m.appDir();
    const QString trayPath = QDir(folder).filePath(QStringLiteral("Tamsel.exe"));
    QVERIFY(ktest::placeBuiltProgram(QStringLiteral("Tamsel.exe"), folder));
    QVERIFY(ktest::placeBuiltProgram(QStringLiteral("Pellorin.exe"), folder));
    QVERIFY(ktest::installStubProgram(folder, QStringLiteral("Kestrune.exe")));
    EndAll endAll{trayPath};

    // The programs this test starts, and the ones they start, use the display.
    qputenv("DISPLAY", x.display().toUtf8());
    qputenv("QT_QPA_PLATFORM", "xcb");
    struct RestoreEnv {
        ~RestoreEnv()
        {
            qunsetenv("DISPLAY");
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
    } restoreEnv;

    // The main program's first start: a new service (not started) and the
    // tray program, whose icon appears in the tray.
    installOrRefreshService(5000);
    const auto config = svc::config(keepAliveServiceName());
    QVERIFY(config);
    QCOMPARE(config->commandLine, QStringLiteral("\"%1\" --service").arg(kplat::windowsPath(folder + QStringLiteral("/Pellorin.exe"))));
    QCOMPARE(svc::state(keepAliveServiceName()), kplat::ServiceState::Stopped);
    qint64 tray = 0;
    QVERIFY(waitFor([&] {
        const QList<qint64> p = kplat::findProcessesByImage(trayPath);
        tray = p.isEmpty() ? 0 : p.first();
        return tray != 0;
    }, 10000));
    QList<quint64> windows;
    QVERIFY(waitFor([&] { return !(windows = x.visibleWindows(tray)).isEmpty(); }, 15000));
    QCOMPARE(windows.size(), 1);   // the icon, nothing else on screen
    const QRect icon = x.geometry(windows.first());
    QVERIFY2(icon.width() > 0 && icon.width() <= 48 && icon.bottom() >= 768 - 30,
             qPrintable(QStringLiteral("icon at %1,%2 %3x%4").arg(icon.x()).arg(icon.y()).arg(icon.width()).arg(icon.height())));

    // The system's start runs the service; a tray program ended by force is
    // back within one check.
    QProcess start;
    start.start(QDir(qEnvironmentVariable("KESTRUNE_TEST_BIN")).filePath(QStringLiteral("make-demo-machine")),
                {m.root(), QStringLiteral("--start-system")});
    QVERIFY(start.waitForFinished(30000));
    QCOMPARE(start.exitCode(), 0);
    QCOMPARE(svc::state(keepAliveServiceName()), kplat::ServiceState::Running);
    QVERIFY(kplat::terminateProcess(tray));
    QVERIFY(kplat::waitForProcessExit(tray, 5000));
    qint64 back = 0;
    QVERIFY2(waitFor([&] {
        const QList<qint64> p = kplat::findProcessesByImage(trayPath);
        back = p.isEmpty() ? 0 : p.first();
        return back != 0;
    }, 35000), "the tray program did not come back within 30 s");
    QVERIFY(back != tray);
    QVERIFY(waitFor([&] { return !(windows = x.visibleWindows(back)).isEmpty(); }, 15000));
    const QRect icon2 = x.geometry(windows.first());
    QVERIFY(icon2.width() > 0);

    // A left click brings up the main program (here: starts it, without a row).
    x.click(icon2.center(), 1);
    QVERIFY(waitFor([&] {
        return ktest::stubLog(folder, QStringLiteral("started.log")) == QStringList{QStringLiteral("Kestrune.exe")};
    }, 10000));

    // A running main program, then "退出" from the icon's menu.
    QProcess main;
    main.start(QDir(folder).filePath(QStringLiteral("Kestrune.exe")), {QStringLiteral("--window=accept")});
    QVERIFY(main.waitForStarted(5000));
    QVERIFY(ktest::waitForStandInWindow(folder, QStringLiteral("Kestrune.exe")));
    QVERIFY(!kplat::topLevelWindows(main.processId()).isEmpty());
    x.click(icon2.center(), 3);
    quint64 menu = 0;
    QVERIFY(waitFor([&] {
        for (quint64 w : x.visibleWindows(back))
            if (w != windows.first())
                menu = w;
        return menu != 0;
    }, 10000));
    const QRect menuRect = x.geometry(menu);
    QVERIFY(menuRect.height() > 24);
    QVERIFY(menuRect.bottom() <= icon2.top() + 1);   // opens above the icon
    // "退出" is the last entry.
    x.click(QPoint(menuRect.center().x(), menuRect.bottom() - 10), 1);

    QVERIFY(kplat::waitForProcessExit(back, 15000));
    QVERIFY(waitForServiceState(keepAliveServiceName(), kplat::ServiceState::Stopped, 10000));
    QVERIFY(main.waitForFinished(10000) || main.state() == QProcess::NotRunning);
    QCOMPARE(ktest::stubLog(folder, QStringLiteral("Kestrune.exe.window.log")).mid(1),
             (QStringList{QStringLiteral("close"), QStringLiteral("ended")}));
    QTest::qWait(1000);
    QVERIFY(kplat::findProcessesByImage(trayPath).isEmpty());   // nothing starts it again
}

// The session's tray host comes up after the tray program: the icon
// appears in it then.
void TrayDesktopTest::iconAppearsWhenTheTrayStartsLater()
{
    ktest::TestMachine m;
    TrayDisplay x;
    QString why;
    QVERIFY2(x.startDisplay(&why), qPrintable(why));
    const QString folder = m.appDir();
    const QString trayPath = QDir(folder).filePath(QStringLiteral("Tamsel.exe"));
    QVERIFY(ktest::placeBuiltProgram(QStringLiteral("Tamsel.exe"), folder));
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), x.display());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    program.setProcessEnvironment(env);
    EndAll endAll{trayPath};

    program.start(trayPath, QStringList());
    QVERIFY(program.waitForStarted(10000));
    const qint64 tray = program.processId();
    // Its window for the suite's programs is registered in the same step as
    // the icon is asked for; no tray is there to take it.
    QVERIFY(waitFor([&] { return !kplat::topLevelWindows(tray).isEmpty(); }, 30000));
    QVERIFY(!x.trayAvailable());
    QVERIFY(x.visibleWindows(tray).isEmpty());

    QVERIFY2(x.startTray(&why), qPrintable(why));
    QList<quint64> windows;
    QVERIFY2(waitFor([&] { return !(windows = x.visibleWindows(tray)).isEmpty(); }, 30000),
             "no icon in the tray that started later");
    QCOMPARE(windows.size(), 1);
    const QRect icon = x.geometry(windows.first());
    QVERIFY2(icon.width() > 0 && icon.width() <= 48 && icon.bottom() >= 768 - 30,
             qPrintable(QStringLiteral("icon at %1,%2 %3x%4").arg(icon.x()).arg(icon.y()).arg(icon.width()).arg(icon.height())));
    QCOMPARE(program.state(), QProcess::Running);
}

int main(int argc, char** argv)
{
    // The probe: 0 when this display has a system tray.
    if (qEnvironmentVariable("KESTRUNE_TRAY_PROBE") == QLatin1String("1")) {
        QApplication app(argc, argv);
        return QSystemTrayIcon::isSystemTrayAvailable() ? 0 : 1;
    }
    QCoreApplication app(argc, argv);
    TrayDesktopTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_traydesktop.moc"
