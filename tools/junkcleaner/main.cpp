// junk-cleaner: the junk cleaner's page in a window of its own, on the
// machine that KESTRUNE_MACHINE_ROOT names (see make-demo-machine).
//
//   junk-cleaner
//
// Shows a fresh cached result once it is read, else the landing page.
// Closing the window while a clean runs waits for the clean to end.

#include "platform/uistartup.h"
#include "kit/ui/uihelpers.h"
#include "junkclean/ui/ccleanmanagerwidget.h"
#include "resources/resources.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QVBoxLayout>

namespace {

class Window : public QWidget {
public:
    Window()
    {
        setWindowTitle(QStringLiteral("Orvelle - C盘瘦身"));
        // The content area of the main window.
        resize(700, 536);
        setStyleSheet(QStringLiteral("background:#FFFFFF;"));
        m_page = new CCleanManagerWidget(this);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_page);
        connect(m_page, &CCleanManagerWidget::busyChanged, this, [this](bool busy) {
            if (!busy && m_closeWanted)
                close();
        });
        m_page->restoreCachedResult();
    }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        if (m_page->isCleanRunning()) {
            m_closeWanted = true;   // a clean is never cut off
            event->ignore();
            return;
        }
        event->accept();
    }

private:
    CCleanManagerWidget* m_page = nullptr;
    bool m_closeWanted = false;
};

} // namespace

int main(int argc, char* argv[])
{
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication app(argc, argv);
    kplat::prepareApplicationUi();
    kestruneInitResources();
    QApplication::setFont(QFont(QStringLiteral("Microsoft YaHei UI"), 9));
    Window w;
    w.show();
    return app.exec();
}
