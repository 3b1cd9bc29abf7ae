#include "tray.h"

#include <QCursor>
#include <QIcon>
#include <QMutex>
#include <QSystemTrayIcon>
#include <QTimer>

namespace kplat {

namespace {

// How often an icon without a tray looks for one. A tray host announces
// itself by taking the tray selection of the display; asking for its owner
// is one round trip to the display, never a wait for the disk.
constexpr int kTrayWatchMs = 1000;

struct TestShell {
    QMutex mutex;
    std::optional<bool> accepts;
    QStringList events;
};

TestShell& testShell()
{
    static TestShell s;
    return s;
}

std::optional<bool> testShellAccepts()
{
    TestShell& s = testShell();
    QMutexLocker lock(&s.mutex);
    return s.accepts;
}

void recordEvent(const QString& e)
{
    TestShell& s = testShell();
    QMutexLocker lock(&s.mutex);
    if (s.accepts)
        s.events << e;
}

} // namespace

TrayIcon::TrayIcon(QObject* parent)
    : QObject(parent)
{
}

TrayIcon::~TrayIcon()
{
    remove();
}

bool TrayIcon::add(const QString& iconResource, const QString& tip)
{
    if (m_added)
        return true;
    m_iconResource = iconResource;
    m_tip = tip;
    recordEvent(QStringLiteral("add ") + tip);
    if (tryAdd())
        return true;
    // A tray started after the program (the session's tray host comes up
    // later, or is started again) takes the icon when it appears.
    watchForTray();
    return false;
}

bool TrayIcon::tryAdd()
{
    if (const auto accepts = testShellAccepts()) {
        m_added = *accepts;
        return m_added;
    }
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return false;
    if (!m_icon) {
        m_icon = new QSystemTrayIcon(this);
        connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            switch (reason) {
            case QSystemTrayIcon::Context:
                emit contextMenuRequested();
                break;
            case QSystemTrayIcon::Trigger:
            case QSystemTrayIcon::DoubleClick:
                emit activated();
                break;
            default:
                break;
            }
        });
    }
    m_icon->setIcon(QIcon(m_iconResource));
    m_icon->setToolTip(m_tip);
    m_icon->show();
    m_added = m_icon->isVisible();
    return m_added;
}

void TrayIcon::watchForTray()
{
    m_waiting = true;
    if (!m_trayWatch) {
        m_trayWatch = new QTimer(this);
        m_trayWatch->setInterval(kTrayWatchMs);
        connect(m_trayWatch, &QTimer::timeout, this, [this] {
            if (!m_waiting || m_added) {
                m_trayWatch->stop();
                return;
            }
            if (!tryAdd())
                return;
            m_waiting = false;
            m_trayWatch->stop();
            recordEvent(QStringLiteral("add ") + m_tip);
            emit addedLater();
        });
    }
    m_trayWatch->start();
}

void TrayIcon::remove()
{
    m_waiting = false;
    if (m_trayWatch)
        m_trayWatch->stop();
    if (!m_added)
        return;
    m_added = false;
    if (m_icon)
        m_icon->hide();
    else
        recordEvent(QStringLiteral("remove"));
}

bool TrayIcon::isAdded() const
{
    return m_added;
}

QPoint TrayIcon::anchor() const
{
    if (m_icon) {
        const QRect r = m_icon->geometry();
        if (r.isValid() && !r.isEmpty())
            return r.topLeft();
    }
    return QCursor::pos();
}

namespace traytest {
void setShellAccepts(std::optional<bool> accepts)
{
    TestShell& s = testShell();
    QMutexLocker lock(&s.mutex);
    s.accepts = accepts;
}
QStringList events()
{
    TestShell& s = testShell();
    QMutexLocker lock(&s.mutex);
    return s.events;
}
void reset()
{
    TestShell& s = testShell();
    QMutexLocker lock(&s.mutex);
    s.accepts.reset();
    s.events.clear();
}
} // namespace traytest

} // namespace kplat
