#include "accelerate.h"

#include "kit/ui/messagebox.h"

#include "pageheader.h"
#include "startupitemcard.h"
#include "startupmodulewidget.h"

#include "kit/ui/homepageconfigs.h"
#include "kit/ui/rotatingsvgicon.h"
#include "kit/ui/uihelpers.h"
#include "server/httpmanager.h"
#include "store/datamanager.h"
#include "systools/startupitems.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Removes the entries of one Run key with one name.
void dropItems(QList<StartupItem>& list, const StartupItem& done)
{
    for (int i = list.size() - 1; i >= 0; --i)
        if (list.at(i).keyType == done.keyType && list.at(i).name == done.name)
            list.removeAt(i);
}

} // namespace

QString accelerateSummaryText(int count, double seconds)
{
    return QStringLiteral("发现<span style=\"color:#FF6767;\">%1</span>项可优化，可加速"
                          "<span style=\"color:#FF6767;\">%2</span>秒")
        .arg(count)
        .arg(seconds, 0, 'f', 1);
}

AccelerHomeWidget::AccelerHomeWidget(QWidget* parent)
    : BaseHomeWidget(accelerHomeConfig(), parent)
{
}

Accelerate::Accelerate(QWidget* parent)
    : QWidget(parent)
{
    setStyleSheet(QStringLiteral("background-color:transparent;"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_stack = new QStackedWidget(this);
    layout->addWidget(m_stack);
    m_homePage = new AccelerHomeWidget(m_stack);
    m_stack->addWidget(m_homePage);
    buildRunPage();
    m_stack->addWidget(m_runPage);
    m_stack->setCurrentWidget(m_homePage);

    connect(m_refreshButton, &QPushButton::clicked, this, &Accelerate::startScan);
    connect(m_accelerateButton, &QPushButton::clicked, this, &Accelerate::onCleanupClicked);
    for (StartupModuleWidget* s : {m_currentUserSection, m_allUsersSection, m_invalidSection})
        connect(s, &StartupModuleWidget::selectionChanged, this, &Accelerate::onSelectionChanged);
    connect(m_homePage, &BaseHomeWidget::sigStartScan, this, [this] {
        m_stack->setCurrentWidget(m_runPage);
        startScan();
    });
}

Accelerate::~Accelerate()
{
    stopScan();
}

void Accelerate::buildRunPage()
{
    m_runPage = new QWidget(m_stack);
    auto* pageLayout = new QVBoxLayout(m_runPage);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(m_runPage);
    m_scroll = scroll;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The area and everything in it stay transparent; the bare declaration
    // sits in a rule of its own, as a style sheet with selectors requires.
    scroll->setStyleSheet(QStringLiteral(
        "* { background:transparent; }QScrollBar:vertical { width:0px; background:transparent; }QScrollBar::handle:vertical "
        "{ background:transparent; }QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height:0px; }"));
    pageLayout->addWidget(scroll);

    auto* content = new QWidget;
    content->setStyleSheet(QStringLiteral("background:transparent;"));
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(19, 0, 16, 0);
    contentLayout->setSpacing(0);
    contentLayout->setSizeConstraint(QLayout::SetMinAndMaxSize);

    // Header: tips picture, summary and subtitle, refresh, "一键加速".
    auto* header = new QVBoxLayout;
    header->setContentsMargins(0, 0, 0, 10);
    const SystoolsPageHeader top =
        buildSystoolsPageHeader(content, QStringLiteral("清理启动项加速电脑运行速度，不影响系统正常使用"));
    QHBoxLayout* row = top.row;
    m_summaryLabel = top.summary;
    m_summaryLabel->setText(accelerateSummaryText(0, 0));
    m_subtitleLabel = top.subtitle;
    m_refreshButton = top.refresh;
    row->addSpacing(9);
    m_accelerateButton = new QPushButton(QStringLiteral("一键加速"), content);
    m_accelerateButton->setFixedSize(120, 40);
    m_accelerateButton->setCursor(Qt::PointingHandCursor);
    applyActionButtonStyle(m_accelerateButton);
    row->addWidget(m_accelerateButton);
    header->addLayout(row);
    header->addSpacing(14);
    auto* line = new QFrame(content);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("border:none; background-color:#E8E8E8;"));
    header->addWidget(line);
    header->addSpacing(16);
    contentLayout->addLayout(header);

    const QString picture = QStringLiteral(":/images/item_start.svg");
    m_currentUserSection = new StartupModuleWidget(QStringLiteral("当前用户启动项"), picture, content);
    m_allUsersSection = new StartupModuleWidget(QStringLiteral("所有用户启动项"), picture, content);
    m_invalidSection = new StartupModuleWidget(QStringLiteral("无效启动项"), picture, content);
    for (StartupModuleWidget* s : {m_currentUserSection, m_allUsersSection, m_invalidSection}) {
        s->setItems({});
        contentLayout->addWidget(s);
    }
    contentLayout->addStretch();
    scroll->setWidget(content);
}

void Accelerate::preScan()
{
    if (m_scanning || m_loading)
        return;
    m_stack->setCurrentWidget(m_runPage);
    // The cache is read off the GUI thread: a clean.db another program holds
    // must not stop the window. Meanwhile the page looks as while scanning.
    m_loading = true;
    showScanningHeader();
    CDataManager::instance()->loadStartupCacheAsync(this, [this](bool loaded) {
        m_loading = false;
        if (m_scanning)
            return;
        if (loaded) {
            reloadItems();
            showIdleHeader();
        } else {
            startScan();
        }
    });
}

void Accelerate::startScan()
{
    if (m_scanning)
        return;
    CDataManager::instance()->clearStartupCache();
    m_scanning = true;
    showScanningHeader();

    QThread* thread = QThread::create([] { CDataManager::instance()->scanStartupItems(); });
    QPointer<Accelerate> self(this);
    connect(thread, &QThread::finished, this, [self, thread] {
        if (self && self->m_scanThread == thread)
            self->onScanFinished();
    });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    m_scanThread = thread;
    thread->start(QThread::LowPriority);
}

void Accelerate::onScanFinished()
{
    CDataManager* dm = CDataManager::instance();
    const int count = startupItemsToOptimize(dm->currentUserStartupItems(), dm->allUsersStartupItems(),
                                             dm->invalidStartupItems());
    CHttpManager::instance()->reportEvent(UsageEvent::scanResult(QStringLiteral("pc_accelerate"), 0, count));
    reloadItems();
    m_scanning = false;
    showIdleHeader();
    m_scanThread = nullptr;
}

void Accelerate::showScanningHeader()
{
    // The refresh button goes and "一键加速" is disabled below: Qt would hand
    // a focus either holds to the next widget that takes one, a card's check
    // box, and the scroll area would scroll down to it and on to every card
    // the focus passes to as the old cards go. The area itself holds it
    // until the header is back.
    for (QPushButton* b : {m_refreshButton, m_accelerateButton}) {
        if (b->hasFocus()) {
            m_focusBeforeScan = b;
            m_scroll->setFocus(Qt::OtherFocusReason);
        }
    }
    m_accelerateButton->setText(QStringLiteral("扫描中"));
    startRotatingSvgIcon(m_accelerateButton, QStringLiteral(":/images/loading.svg"), QSize(20, 20), false);
    // The entries on screen are being replaced: acting on them now would work
    // on lists the scan is rebuilding.
    m_accelerateButton->setEnabled(false);
    m_refreshButton->hide();
}

void Accelerate::showIdleHeader()
{
    m_accelerateButton->setText(QStringLiteral("一键加速"));
    stopRotatingSvgIcon(m_accelerateButton);
    m_accelerateButton->setIcon(QIcon());
    m_accelerateButton->setEnabled(true);
    m_refreshButton->show();
    if (m_focusBeforeScan && m_scroll->hasFocus())
        m_focusBeforeScan->setFocus(Qt::OtherFocusReason);
    m_focusBeforeScan = nullptr;
}

void Accelerate::stopScan()
{
    if (QThread* thread = m_scanThread.data()) {
        // The scan looks at the request between entries and then leaves the
        // held lists as they were; it is never terminated.
        thread->requestInterruption();
        thread->quit();
        thread->wait();
    }
    m_scanThread = nullptr;
    m_scanning = false;
}

void Accelerate::reloadItems()
{
    CDataManager* dm = CDataManager::instance();
    m_currentUserItems = dm->currentUserStartupItems();
    m_allUsersItems = dm->allUsersStartupItems();
    m_invalidItems = dm->invalidStartupItems();
    refreshSections();
}

void Accelerate::refreshSections()
{
    m_currentUserSection->setItems(m_currentUserItems);
    m_allUsersSection->setItems(m_allUsersItems);
    m_invalidSection->setItems(m_invalidItems);
    updateSummary();
}

void Accelerate::updateSummary()
{
    // The sections show the page's lists; entries switched off already are
    // shown but counted neither in the entries nor in the seconds, ticked or
    // not: "一键加速" has nothing left to do with them. An entry whose program
    // is missing counts under its key and under "无效启动项" in both figures.
    const int count = startupItemsToOptimize(m_currentUserItems, m_allUsersItems, m_invalidItems);
    int delay = 0;
    for (const StartupModuleWidget* s : {m_currentUserSection, m_allUsersSection, m_invalidSection})
        delay += s->checkedDelaySum();
    m_summaryLabel->setText(accelerateSummaryText(count, delay / 1000.0));
    m_accelerateButton->setEnabled(!m_scanning);
}

void Accelerate::onSelectionChanged()
{
    updateSummary();
}

bool Accelerate::processItem(const StartupItem& item)
{
    CDataManager* dm = CDataManager::instance();
    if (item.type == QLatin1String("invalid"))
        return dm->removeStartupItem(item.keyType, item.name);
    return dm->disableStartupItem(item.keyType, item.name);
}

void Accelerate::onCleanupClicked()
{
    if (m_scanning)
        return;
    QList<StartupItem> selected;
    for (const StartupModuleWidget* s : {m_currentUserSection, m_allUsersSection, m_invalidSection})
        selected += s->checkedItems();
    if (selected.isEmpty()) {
        showInformation(this, QStringLiteral("提示"), QStringLiteral("请选择要优化的项！"));
        return;
    }
    QList<StartupItem> tried;
    QList<StartupItem> done;
    for (const StartupItem& item : selected) {
        // An entry chosen in two sections (its own and the invalid one) is
        // handled once.
        const bool seen = std::any_of(tried.cbegin(), tried.cend(), [&item](const StartupItem& t) {
            return t.keyType == item.keyType && t.name == item.name;
        });
        if (seen)
            continue;
        tried.append(item);
        if (processItem(item))
            done.append(item);
    }
    if (done.isEmpty())
        return;
    for (const StartupItem& d : done) {
        dropItems(m_currentUserItems, d);
        dropItems(m_allUsersItems, d);
        dropItems(m_invalidItems, d);
    }
    refreshSections();
}
