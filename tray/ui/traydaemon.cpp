#include "traydaemon.h"

#include "notifywidget.h"

#include "resources/trayresources.h"
#include "server/serviceinstall.h"

#include "platform/services.h"
#include "platform/sessions.h"
#include "platform/tray.h"
#include "platform/winmsg.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <QTimer>

TrayDaemon::TrayDaemon(QWidget* parent, const tray::HandOverLimits& limits)
    : QWidget(parent)
    , m_limits(limits)
{
    kestruneInitTrayResources();
    setWindowFlags(Qt::Tool);
    hide();
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { shutdown(); });

    QPointer<TrayDaemon> self(this);
    m_popup = new BottomRightNotifyWidget(
        [self] {
            if (!self)
                return;
            const int nid = self->m_popup ? self->m_popup->currentNid() : 0;
            if (self->m_popup)
                self->m_popup->showNotice(QString());
            const bool opened = self->openMainProgram(nid);
            if (!self || !self->m_popup)
                return;
            if (opened)
                self->m_popup->hide();
            else
                self->m_popup->showNotice(self->m_failure);
        },
        nullptr, nullptr);

    m_popupTimer = new QTimer(this);
    m_popupTimer->setInterval(m_popup ? m_popup->intervalMs() : 3600000);
    connect(m_popupTimer, &QTimer::timeout, this, [this] { onPopupTimer(); });
    m_popupTimer->start();

    // The window other programs of the suite close the tray program by.
    m_receiver = new kplat::CopyDataReceiver(this);
    connect(m_receiver, &kplat::CopyDataReceiver::closeRequested, this, [this] { onCloseRequested(); });
    m_receiver->registerWindow(QStringLiteral("Tamsel"), false);

    createTrayIcon();
}

TrayDaemon::~TrayDaemon()
{
    if (m_popup) {
        m_popup->close();
        delete m_popup;
        m_popup = nullptr;
    }
    removeTrayIcon();
    delete m_menu;
    m_menu = nullptr;
}

void TrayDaemon::createTrayIcon()
{
    if (m_iconAdded)
        return;
    if (!m_menu) {
        m_menu = new QMenu;
        // The style's own separator is a blank gap on some desktops: a line
        // the user sees between the two entries, in the suite's colours.
        m_menu->setStyleSheet(QStringLiteral(
            "QMenu{background:#FFFFFF;border:1px solid #D9D9D9;padding:4px 0px;}"
            "QMenu::item{padding:6px 28px 6px 20px;color:#222222;background:transparent;}"
            "QMenu::item:selected{background:#EAF7EF;color:#222222;}"
            "QMenu::separator{height:1px;background:#D9D9D9;margin:4px 10px;}"));
        QAction* show = m_menu->addAction(QStringLiteral("显示主界面"));
        show->setData(int(ShowMainWindow));
        m_menu->addSeparator();
        QAction* quit = m_menu->addAction(QStringLiteral("退出"));
        quit->setData(int(ExitAll));
        connect(m_menu, &QMenu::triggered, this, [this](QAction* a) {
            const int command = a->data().toInt();
            // Run after the menu has closed, as a command returned from it.
            QTimer::singleShot(0, this, [this, command] { runMenuCommand(command); });
        });
    }
    if (!m_icon) {
        m_icon = new kplat::TrayIcon(this);
        connect(m_icon, &kplat::TrayIcon::contextMenuRequested, this, [this] { showTrayMenu(); });
        connect(m_icon, &kplat::TrayIcon::activated, this, [this] { openMainProgram(0); });
        connect(m_icon, &kplat::TrayIcon::addedLater, this, [this] { m_iconAdded = true; });
    }
    // Without a tray the program goes on without an icon (its timer still
    // shows the popup); a tray that appears later takes the icon.
    m_iconAdded = m_icon->add(QStringLiteral(":/icon/Kestrune.ico"), QStringLiteral("Orvelle"));
}

void TrayDaemon::removeTrayIcon()
{
    // Also when no tray has taken it yet: it waits for none any more.
    if (m_icon)
        m_icon->remove();
    m_iconAdded = false;
}

void TrayDaemon::showTrayMenu()
{
    if (!m_menu || !m_icon)
        return;
    // The menu's bottom at the icon, as the shell's menus of tray icons open.
    QPoint at = m_icon->anchor();
    at.ry() -= m_menu->sizeHint().height();
    m_menu->popup(at);
    m_menu->activateWindow();
}

void TrayDaemon::runMenuCommand(int command)
{
    if (command == ShowMainWindow)
        openMainProgram(0);
    else if (command == ExitAll)
        exitAll();
}

void TrayDaemon::shutdown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    if (m_popupTimer)
        m_popupTimer->stop();
    if (m_popup)
        m_popup->hide();
    removeTrayIcon();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    QThread::msleep(80);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
}

void TrayDaemon::onCloseRequested()
{
    // A tray program without icon and timer is of no use, and while it runs
    // the keep-alive service would never start a new one.
    shutdown();
    QCoreApplication::quit();
}

void TrayDaemon::closeEvent(QCloseEvent* event)
{
    onCloseRequested();
    QWidget::closeEvent(event);
}

void TrayDaemon::exitAll()
{
    shutdown();
    tray::closeMainProgram(m_limits);
    // Stopped before the end, so it does not start the tray program again.
    kplat::services::stop(keepAliveServiceName());
    QCoreApplication::quit();
}

void TrayDaemon::onPopupTimer()
{
    if (!m_popup || m_popup->isVisible() || m_popup->intervalMs() == 0)
        return;
    m_popup->reopen();
    m_popupTimer->setInterval(m_popup->intervalMs());
}

bool TrayDaemon::openMainProgram(int nid)
{
    // The no-network dialog runs a nested loop in which another click could
    // arrive; one hand-over at a time.
    if (m_opening)
        return false;
    m_opening = true;
    struct Reset {
        bool* flag;
        ~Reset() { *flag = false; }
    } reset{&m_opening};
    m_failure.clear();

    if (!kplat::isNetworkConnected()) {
        QMessageBox::warning(nullptr, QStringLiteral("网络不可用"), QStringLiteral("当前无网络，请联网后继续。"),
                             QMessageBox::Ok);
        return false;
    }
    if (tray::findMainProgram() != 0) {
        if (tray::activateMainWindow(nid, m_limits))
            return true;
        // A main program still finishing its work keeps running: a second
        // copy would only find its lock taken.
        if (!tray::closeMainProgram(m_limits)) {
            // It took the close and is still finishing a clean or a move
            // (never cut off): it is alive, so the user is brought to it as
            // it is, on its current page.
            if (tray::activateMainWindow(0, m_limits))
                return true;
            m_failure = QStringLiteral("主程序正在完成当前操作，请稍后再试");
            return false;
        }
    }
    if (tray::startMainProgram(nid))
        return true;
    m_failure = QStringLiteral("无法启动主程序，请重新安装后再试");
    return false;
}
