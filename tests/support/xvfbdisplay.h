#pragma once
// An X display of a test's own: an Xvfb server without a window manager or
// compositor, ended with the object. Tests of what only a real display shows
// run programs (or themselves) on it with DISPLAY and QT_QPA_PLATFORM=xcb.

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QThread>

namespace ktest {

class XvfbDisplay {
public:
    XvfbDisplay() = default;
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;
    ~XvfbDisplay()
    {
        if (m_xvfb.state() != QProcess::NotRunning) {
            m_xvfb.terminate();
            if (!m_xvfb.waitForFinished(3000)) {
                m_xvfb.kill();
                m_xvfb.waitForFinished(3000);
            }
        }
    }

    // Starts the server with one screen of the given size (24-bit colour);
    // false with the reason when it cannot.
    bool start(QString* why, const QString& screen = QStringLiteral("1024x768x24"))
    {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) {
            *why = QStringLiteral("Xvfb is not installed (scripts/deps.sh installs it)");
            return false;
        }
        // Xvfb takes a free display itself and names it: two runs of a test
        // at once (two builds' suites on one computer) never share one, as
        // they could when a test chose a display by its lock file and the
        // other run's server took it first.
        m_xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                              QStringLiteral("0"), screen, QStringLiteral("-nolisten"),
                                              QStringLiteral("tcp")});
        QByteArray named;
        if (m_xvfb.waitForStarted(60000)) {
            QElapsedTimer t;
            t.start();
            while (!named.contains('\n') && m_xvfb.state() == QProcess::Running && t.elapsed() < 60000) {
                m_xvfb.waitForReadyRead(1000);
                named += m_xvfb.readAllStandardOutput();
            }
        }
        bool isNumber = false;
        const int n = named.trimmed().toInt(&isNumber);
        const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(n);
        QElapsedTimer t;
        t.start();
        while (isNumber && m_xvfb.state() == QProcess::Running && !QFile::exists(socket) && t.elapsed() < 60000)
            QThread::msleep(50);
        if (!isNumber || m_xvfb.state() != QProcess::Running || !QFile::exists(socket)) {
            *why = QStringLiteral("Xvfb did not start");
            return false;
        }
        m_display = QStringLiteral(":%1").arg(n);
        return true;
    }

    // ":n", empty before start.
    QString display() const { return m_display; }

    // The environment of a program on this display.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        return env;
    }

private:
    QString m_display;
    QProcess m_xvfb;
};

} // namespace ktest
