#include "tray.h"

#include <QCursor>
#include <QIcon>
#include <QMutex>
#include <QSystemTrayIcon>

namespace kplat {

namespace {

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
    if (const auto accepts = testShellAccepts()) {
        recordEvent(QStringLiteral("add ") + tip);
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
    m_icon->setIcon(QIcon(iconResource));
    m_icon->setToolTip(tip);
    m_icon->show();
    m_added = m_icon->isVisible();
    return m_added;
}

void TrayIcon::remove()
{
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
