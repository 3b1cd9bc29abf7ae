/*
 * Builds the home page and runs its one-click scan. The constructor lays out the header, a left
 * and a right column of three cards around the centre picture and the scan buttons, and the
 * capacity row; card figures and the header are read again from cachedRowFigure and the data
 * manager's summary whenever refreshSummary or a state change asks. m_scanState decides the header
 * wording, the scan button's look, the card buttons' text and whether the rescan button shows, and
 * setScanState is the only method that changes it. A scan runs m_scan on a QThread; its snapshots
 * and final result come back to this object as queued calls and are handed to the data manager,
 * and the final one picks Found or Idle. The destructor stops and joins the thread.
 */
#include "homepage.h"

#include "kit/ui/cardshadow.h"

#include "kit/ui/rotatingsvgicon.h"
#include "app/window/cachedfigures.h"
#include "kit/ui/uihelpers.h"
#include "platform/drivefigures.h"
#include "server/httpmanager.h"

#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMovie>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>
#include <QWindow>

namespace {

// Indexed by kind in the constructor's column lambda (kinds 0 to 2 on the left, 3 to 5 on the
// right), so the entries must stay in kind order.
const HomeCardSpec kCards[] = {
    {0, QStringLiteral("C盘瘦身"), QStringLiteral(":/images/home_disk.png")},
    {1, QStringLiteral("微信专清"), QStringLiteral(":/images/home_wechat.png")},
    {2, QStringLiteral("大文件搬家"), QStringLiteral(":/images/home_filemove.png")},
    {3, QStringLiteral("目录迁移"), QStringLiteral(":/images/home_dirmove.png")},
    {4, QStringLiteral("软件搬家"), QStringLiteral(":/images/home_soft.png")},
    {5, QStringLiteral("重复文件"), QStringLiteral(":/images/home_repeatfile.png")},
};
// Left margin of each card's row, by kind: left column 57, 32, 57 and right column 8, 34, 8, so
// each column's middle card sits about 25 pixels further from the centre picture than its outer
// cards.
const int kCardInsets[] = {57, 32, 57, 8, 34, 8};

// One style per scan state, chosen in setScanState; all match the object name "scanBtn" set on
// m_scanButton, so renaming the button drops its styling.
const char* const kIdleStyle =
    "QPushButton#scanBtn {color:#FFFFFF; font-size:16px; font-weight:500; border:none; border-radius:20px;"
    "background:qlineargradient(x1:0,y1:0,x2:1,y2:0, stop:0 #6EFD9E, stop:1 #35B15E);}";
const char* const kScanningStyle =
    "QPushButton#scanBtn {color:#FFFFFF; font-size:16px; font-weight:500; border:none; border-radius:20px;"
    "spacing:6px; padding-right:12px;background: qlineargradient(x1 : 0, y1 : 0, x2 : 1, y2 : 0,"
    "stop : 0 rgba(110, 253, 158, 0.7),stop : 1 rgba(53, 177, 94, 0.7));}";
const char* const kFoundStyle =
    "QPushButton#scanBtn {color:#FFFFFF; font-size:16px; font-weight:500; border:none; border-radius:20px;"
    "background:qlineargradient(x1:0,y1:0,x2:1,y2:0, stop:0 #FF9463, stop:1 #FF6004);}";

// Acts only when the widget's effect is an opacity effect; the rescan button is the only widget
// given one, so for any other widget this does nothing.
void setOpacity(QWidget* w, qreal opacity)
{
    if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect()))
        effect->setOpacity(opacity);
}

} // namespace

HomePage::HomePage(QWidget* parent)
    : QWidget(parent)
{
    // The default scan runs on the worker thread and looks up the data manager when it runs; with
    // none it returns a default-constructed result.
    m_scan = [](const CDataManager::JunkScanProgress& progress) {
        CDataManager* dm = CDataManager::instance();
        return dm ? dm->scanJunk(progress) : CCleanScanResult();
    };

    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(0, 0, 0, 47);
    main->setSpacing(30);
    // Figures measured in the background arrive later.
    connect(kplat::DriveFigures::instance(), &kplat::DriveFigures::changed, this, &HomePage::refreshDiskBar);

    m_header = new QLabel(QStringLiteral("全面扫描，深度清理C盘垃圾"), this);
    m_header->setStyleSheet(QStringLiteral("font-size: 24px;font-weight:500; color: #000000;"));
    QFont headerFont = m_header->font();
    headerFont.setLetterSpacing(QFont::AbsoluteSpacing, 1.0);
    m_header->setFont(headerFont);
    // Rich text is needed because updateHeaderText writes span markup into this label.
    m_header->setTextFormat(Qt::RichText);
    m_header->setAlignment(Qt::AlignCenter);
    main->addWidget(m_header);

    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    row->setContentsMargins(0, 0, 0, 0);
    // Each card gets its own row layout so that its kCardInsets margin can shift it; cards are
    // appended to m_cardFigures and m_cardButtons in kind order, left column first.
    auto column = [this](int firstKind) {
        auto* col = new QVBoxLayout;
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(34);
        for (int kind = firstKind; kind < firstKind + 3; ++kind) {
            auto* cardRow = new QHBoxLayout;
            cardRow->setContentsMargins(kCardInsets[kind], 0, 0, 0);
            cardRow->addWidget(createFeatureCard(kCards[kind]));
            col->addLayout(cardRow);
        }
        return col;
    };
    QVBoxLayout* left = column(0);

    auto* centre = new QVBoxLayout;
    centre->setSpacing(0);
    centre->setContentsMargins(5, 46, 0, 0);
    m_centerLabel = new QLabel(this);
    m_centerLabel->setFixedSize(182, 182);
    m_centerLabel->setAlignment(Qt::AlignCenter);
    // The label's fixed 182 by 182 size is set first, so the still picture is drawn at its final
    // size even before layout.
    showStillPicture();
    centre->addWidget(m_centerLabel, 0, Qt::AlignHCenter);
    centre->addSpacing(27);
    m_scanButton = new QPushButton(this);
    m_scanButton->setFixedSize(136, 44);
    m_scanButton->setObjectName(QStringLiteral("scanBtn"));
    centre->addWidget(m_scanButton, 0, Qt::AlignHCenter);
    centre->addSpacing(12);
    m_rescanButton = new QPushButton(this);
    m_rescanButton->setFixedSize(74, 20);
    m_rescanButton->setCursor(Qt::PointingHandCursor);
    m_rescanButton->setIcon(renderSvgIcon(QStringLiteral(":/images/home_refresh.svg"), m_rescanButton->size(),
                                          m_rescanButton, false));
    m_rescanButton->setIconSize(m_rescanButton->size());
    m_rescanButton->setStyleSheet(
        QStringLiteral("QPushButton,QPushButton:hover { border:none; background:transparent; padding:0; }"));
    // The opacity effect hides the rescan button without taking it out of the layout, so the
    // centre column keeps its height in every state.
    auto* opacity = new QGraphicsOpacityEffect(m_rescanButton);
    opacity->setOpacity(0.0);
    m_rescanButton->setGraphicsEffect(opacity);
    m_rescanButton->setEnabled(false);
    centre->addWidget(m_rescanButton, 0, Qt::AlignHCenter);
    connect(m_rescanButton, &QPushButton::clicked, this, &HomePage::startOneClickScan);
    // Runs before the right column exists, so its button refresh covers only the left three cards;
    // no signal is emitted because the state stays out of Scanning.
    setScanState(Idle);

    QVBoxLayout* right = column(3);
    row->addLayout(left);
    row->addLayout(centre);
    row->addLayout(right);
    row->addStretch();
    main->addLayout(row);

    main->addWidget(createDiskBar());
    // The capacity row's figures and look before the page is first polished
    // (each show refreshes them).
    refreshDiskBar();

    connect(m_scanButton, &QPushButton::clicked, this, &HomePage::onScanButtonClicked);
    // Before the window has a native handle this picks the movie for the widget's own ratio;
    // startScanAnimation calls it again and replaces the movie if the ratio now needs another
    // file.
    ensureScanMovie();
}

HomePage::~HomePage()
{
    // Joins the worker before the page's members go, so no queued post from a live thread can
    // reach a half-destroyed page.
    stopOneClickScan();
}

void HomePage::setScanFunction(ScanFunction scan)
{
    // Only scans started later use it: startOneClickScan copies the function into the worker.
    m_scan = std::move(scan);
}

int HomePage::rowForKind(int kind)
{
    // Kinds 0 to 5 map to rows 1 to 6 (kind 2 gives row 3); anything else gives 0, the home page's
    // own row.
    return kind >= 0 && kind <= 5 ? kind + 1 : 0;
}

// Binary units with two decimals: 1536 gives "1.50KB" and 3221225472 gives "3.00GB"; zero or a
// negative count shows as "0GB" rather than "0B".
QString HomePage::shortSizeText(qint64 bytes)
{
    if (bytes <= 0)
        return QStringLiteral("0GB");
    if (bytes < 1024)
        return QStringLiteral("%1B").arg(bytes);
    if (bytes < 1048576)
        return QStringLiteral("%1KB").arg(double(bytes) / 1024.0, 0, 'f', 2);
    if (bytes < 1073741824)
        return QStringLiteral("%1MB").arg(double(bytes) / 1048576.0, 0, 'f', 2);
    return QStringLiteral("%1GB").arg(double(bytes) / 1073741824.0, 0, 'f', 2);
}

// ---- cards ------------------------------------------------------------------

QWidget* HomePage::createFeatureCard(const HomeCardSpec& spec)
{
    auto* card = new QWidget(this);
    card->setFixedSize(192, 88);
    card->setObjectName(QStringLiteral("homeCardItem"));
    // A plain QWidget paints its style-sheet background only with this attribute set.
    card->setAttribute(Qt::WA_StyledBackground, true);
    card->setAttribute(Qt::WA_TranslucentBackground, false);
    card->setAutoFillBackground(true);
    QPalette pal = card->palette();
    pal.setColor(QPalette::Window, Qt::white);
    card->setPalette(pal);
    card->setStyleSheet(QStringLiteral("QWidget#homeCardItem{background-color:#FFFFFF;border-radius:12px;border:none;}"));
    // Painted beneath the card rather than as its effect, so a card whose
    // figures change redraws its shadow once instead of over the old one.
    attachCardShadow(card, 24, QPointF(0, 4), QColor(0, 0, 0, 28), 12);

    auto* v = new QVBoxLayout(card);
    v->setContentsMargins(18, 12, 8, 10);
    v->setSpacing(0);

    auto* top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(spec.title, card);
    title->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 500; color: #000000;"));
    top->addWidget(title);
    top->addStretch();
    top->addSpacing(20);
    v->addLayout(top);

    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(0, 0, 0, 0);
    bottom->setSpacing(0);
    auto* inner = new QVBoxLayout;
    inner->setContentsMargins(0, 8, 0, 0);
    inner->setSpacing(0);
    auto* figure = new QLabel(card);
    figure->setFixedHeight(18);
    figure->setTextFormat(Qt::RichText);
    // The kind rides on the label so refreshCardFigures can recompute each card's text without a
    // separate map.
    figure->setProperty("type", spec.kind);
    figure->setText(cardFigureText(spec.kind));
    figure->setStyleSheet(QStringLiteral("font-size: 12px; color: #666666;"));
    m_cardFigures.append(figure);
    inner->addWidget(figure);
    inner->addSpacing(8);
    auto* button = new QPushButton(QStringLiteral("扫描 >"), card);
    button->setFixedHeight(18);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral(
        "background:transparent; border:none; font-size: 12px; font-weight: 700; color: #35B15E;"));
    button->setProperty("type", spec.kind);
    inner->addWidget(button, 0, Qt::AlignLeft);
    m_cardButtons.append(button);
    // The kind is read from the button at click time, not captured as a number.
    connect(button, &QPushButton::clicked, this, [this, button] { onCardClicked(button->property("type").toInt()); });
    bottom->addLayout(inner);
    bottom->addStretch();
    auto* picture = new QLabel(card);
    picture->setFixedSize(42, 42);
    picture->setAlignment(Qt::AlignCenter);
    picture->setStyleSheet(QStringLiteral("background:transparent; border:none;"));
    const QPixmap pix(spec.image);
    // A missing image leaves the picture empty; the scale keeps the pixmap sharp on high-ratio
    // screens.
    if (!pix.isNull())
        picture->setPixmap(pix.scaled(QSize(42, 42) * pix.devicePixelRatio(), Qt::KeepAspectRatio,
                                      Qt::SmoothTransformation));
    bottom->addWidget(picture, 0, Qt::AlignRight | Qt::AlignBottom);
    v->addLayout(bottom);

    // Called per card, so each call covers the buttons made so far; the last card's call reaches
    // all six.
    refreshCardButtons();
    return card;
}

void HomePage::onCardClicked(int kind)
{
    // During a scan card clicks are ignored; after a find they open the card's page, otherwise
    // they start the whole one-click scan, not one for that card.
    if (m_scanState == Scanning)
        return;
    if (m_scanState == Found)
        emit requestNavigateToPage(rowForKind(kind));
    else
        startOneClickScan();
}

qint64 HomePage::cachedBytesForKind(int kind) const
{
    // Kinds outside 0 to 5 have no row and count as nothing.
    if (kind < 0 || kind > 5)
        return 0;
    // A row without a fresh figure yields the default value 0.
    return cachedRowFigure(CDataManager::instance(), rowForKind(kind)).value;
}

qint64 HomePage::selectedCleanBytes() const
{
    CDataManager* dm = CDataManager::instance();
    // The checked bytes of the C-drive clean summary are what the header reports as selected.
    return dm ? dm->cacheSummary(QStringLiteral("cclean")).checkedBytes : 0;
}

QString HomePage::cardFigureText(int kind) const
{
    // A figure clean.db has not given yet is unknown, not zero.
    const bool known = kind < 0 || kind > 5 || cachedRowFigure(CDataManager::instance(), rowForKind(kind)).known;
    // An unknown figure shows "--", so a slow clean.db is not shown as nothing to clean.
    return QStringLiteral("<span style=\"color:#666666;\">可清理</span><span style=\"color:#FF6767;\">%1</span>")
        .arg(known ? shortSizeText(cachedBytesForKind(kind)) : QStringLiteral("--"));
}

void HomePage::refreshCardFigures()
{
    for (QLabel* label : qAsConst(m_cardFigures))
        label->setText(cardFigureText(label->property("type").toInt()));
}

void HomePage::refreshCardButtons()
{
    for (QPushButton* b : qAsConst(m_cardButtons)) {
        switch (m_scanState) {
        case Scanning:
            b->setText(QStringLiteral("扫描中..."));
            b->setEnabled(false);
            break;
        case Found:
            b->setText(QStringLiteral("去清理>"));
            b->setEnabled(true);
            break;
        default:
            b->setText(QStringLiteral("扫描 >"));
            b->setEnabled(true);
            break;
        }
    }
}

void HomePage::refreshSummary()
{
    refreshCardFigures();
    qint64 total = 0;
    // Only the six card rows are summed; rows 7 to 9 never enter the header total.
    for (int kind = 0; kind <= 5; ++kind)
        total += cachedBytesForKind(kind);
    updateHeaderText(total, selectedCleanBytes());
}

void HomePage::updateHeaderText(qint64 total, qint64 selected)
{
    if (!m_header)
        return;
    QString text;
    // A running scan always uses the scanning wording, even with a total of 0; otherwise a total
    // of 0 or less restores the default heading.
    if (m_scanState == Scanning) {
        text = QStringLiteral("<span style=\"color:#000000;\">正在扫描，发现</span><span style=\"color:#FF2D2D;\">%1"
                              "</span><span style=\"color:#000000;\">可清理</span>")
                   .arg(shortSizeText(total));
    } else if (total <= 0) {
        text = QStringLiteral("全面扫描，深度清理C盘垃圾");
    } else {
        text = QStringLiteral("<span style=\"color:#000000;\">发现</span><span style=\"color:#FF2D2D;\">%1</span>"
                              "<span style=\"color:#000000;\">可释放，已选择</span><span style=\"color:#FF2D2D;\">%2"
                              "</span>")
                   .arg(shortSizeText(total), shortSizeText(selected));
    }
    // Setting the same rich text again would relayout the label on every periodic refresh.
    if (m_header->text() != text)
        m_header->setText(text);
}

// Figures refresh during a scan, but only the scan's own final result ends the Scanning state;
// otherwise a positive total means Found and 0 means Idle.
void HomePage::applyJunkTotal(qint64 junkTotal)
{
    refreshSummary();
    if (m_scanState == Scanning)
        return;
    setScanState(junkTotal > 0 ? Found : Idle);
}

// ---- capacity row -----------------------------------------------------------

QWidget* HomePage::createDiskBar()
{
    auto* box = new QWidget(this);
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(99, 0, 100, 20);
    v->setSpacing(8);
    auto* line = new QHBoxLayout;
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(0);
    auto* icon = new QLabel(box);
    icon->setFixedSize(14, 14);
    icon->setStyleSheet(QStringLiteral("background:transparent;border:none;"));
    icon->setPixmap(renderSvg(QStringLiteral(":/images/icon_disk_unselect.svg"), QSize(14, 14), icon, true));
    line->addWidget(icon);
    line->addSpacing(3);
    auto* caption = new QLabel(QStringLiteral("C盘空间"), box);
    caption->setStyleSheet(QStringLiteral("font-size: 14px; color: #000000;"));
    line->addWidget(caption);
    line->addStretch();
    m_diskUsed = new QLabel(box);
    m_diskTotal = new QLabel(box);
    m_diskUsed->setStyleSheet(QStringLiteral("font-size: 14px; color: #666666; font-weight: 600;"));
    m_diskTotal->setStyleSheet(QStringLiteral("font-size: 14px; color: #666666; font-weight: 600;"));
    line->addWidget(m_diskUsed);
    line->addWidget(m_diskTotal);
    v->addLayout(line);
    m_diskBar = new QProgressBar(box);
    m_diskBar->setFixedHeight(6);
    m_diskBar->setRange(0, 100);
    m_diskBar->setStyleSheet(QStringLiteral(
        "QProgressBar {border: none; background-color: #EEEEEE; border-radius: 0px;text-align: center; "
        "color: transparent;}QProgressBar::chunk {background-color: #35B15E; }"));
    v->addWidget(m_diskBar);
    return box;
}

void HomePage::refreshDiskBar()
{
    double totalGB = 0, usedGB = 0, freeGB = 0;
    QString totalText, usedText, freeText;
    systemDiskSpaceInfo(&totalGB, &usedGB, &freeGB, &totalText, &usedText, &freeText);
    m_diskUsed->setText(usedText);
    m_diskTotal->setText(QStringLiteral(" / %1").arg(totalText));
    // The bar's maximum becomes the whole gigabytes of the drive, replacing the 0 to 100 range set
    // when the bar was built.
    m_diskBar->setMaximum(int(totalGB));
    // The used fraction divides by the total, so a zero total leaves the used label's look and the
    // bar's value as they were.
    if (!isNearlyZero(totalGB))
        applyDiskUsageStyle(m_diskUsed, m_diskBar, usedGB, usedGB / totalGB, usedText);
}

void HomePage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Disk space may change while the page is hidden, so every show reads it again.
    refreshDiskBar();
}

// ---- one-click scan ---------------------------------------------------------

void HomePage::onScanButtonClicked()
{
    // After a find the main button opens row 1, the C-drive clean page, whatever other card found
    // something.
    if (m_scanState == Found)
        emit requestNavigateToPage(rowForKind(0));
    else
        startOneClickScan();
}

bool HomePage::isScanRunning() const
{
    // The thread may still be winding down after its final result has set Found or Idle, so both
    // are checked.
    return m_scanState == Scanning || (m_scanThread && m_scanThread->isRunning());
}

void HomePage::startOneClickScan()
{
    // A finished thread not yet cleared by its finished handler also blocks a new start.
    if (m_scanState == Scanning || m_scanThread)
        return;
    setScanState(Scanning);

    QPointer<HomePage> guard(this);
    // The worker gets its own copy, so setScanFunction during a run does not affect it.
    const ScanFunction scan = m_scan;
    m_scanThread = QThread::create([guard, scan] {
        if (!guard || !scan)
            return;
        // Snapshots and the result cross to the page's thread as copies. The
        // page waits for this thread before it goes, so it outlives the posts.
        const CCleanScanResult result = scan([guard](const CCleanScanResult& snapshot, const QString&) {
            // Each snapshot is copied into a queued call that runs on the page's thread and is
            // dropped if the page is gone.
            if (guard)
                QMetaObject::invokeMethod(guard.data(), [guard, snapshot] {
                    if (guard)
                        guard->takeSnapshot(snapshot);
                }, Qt::QueuedConnection);
        });
        // An interrupted scan is not a result.
        if (QThread::currentThread()->isInterruptionRequested() || !guard)
            return;
        // Posted only for a scan that ran to its end; the state changes there, on the page's
        // thread.
        QMetaObject::invokeMethod(guard.data(), [guard, result] {
            if (guard)
                guard->takeFinalResult(result);
        }, Qt::QueuedConnection);
    });
    // The identity check keeps this handler from clearing a newer thread that a later start has
    // stored.
    connect(m_scanThread, &QThread::finished, this, [this, thread = m_scanThread] {
        thread->deleteLater();
        if (m_scanThread == thread)
            m_scanThread = nullptr;
    });
    // Low priority keeps the UI thread responsive while the scan walks the drive.
    m_scanThread->start(QThread::LowPriority);
}

void HomePage::takeSnapshot(const CCleanScanResult& snapshot)
{
    // Progress stays in memory: only the final result is written to clean.db.
    if (CDataManager* dm = CDataManager::instance())
        dm->setCleanScanResult(snapshot, false);
}

void HomePage::takeFinalResult(const CCleanScanResult& result)
{
    // Written with true, the final result goes to clean.db, unlike snapshots; the usage event
    // carries the scan's total bytes.
    if (CDataManager* dm = CDataManager::instance())
        dm->setCleanScanResult(result, true);
    CHttpManager::instance()->reportEvent(UsageEvent::scanResult(QStringLiteral("one_click_scan"), result.totalBytes));
    setScanState(result.totalBytes > 0 ? Found : Idle);
}

void HomePage::stopOneClickScan()
{
    if (!m_scanThread)
        return;
    // Cleared first so isScanRunning and a second call see no thread; a thread that has already
    // ended is deleted without waiting.
    QThread* thread = m_scanThread;
    m_scanThread = nullptr;
    if (thread->isRunning()) {
        thread->requestInterruption();
        thread->quit();
        // The scan checks the request between files, so this wait is short;
        // a thread is never cut off.
        thread->wait();
    }
    delete thread;
}

void HomePage::setScanState(int state)
{
    // The signal fires only on entering or leaving Scanning: Idle to Found emits nothing, Scanning
    // to Found emits false.
    const bool wasScanning = m_scanState == Scanning;
    m_scanState = state;
    const bool scanning = state == Scanning;
    if (wasScanning != scanning)
        emit scanRunningChanged(scanning);
    // Without the scan button only the cards are brought in line with the state.
    if (!m_scanButton) {
        refreshCardFigures();
        refreshCardButtons();
        return;
    }
    refreshCardFigures();
    switch (state) {
    case Scanning:
        startScanAnimation();
        // Right-to-left puts the rotating icon after the text, matching the scanning style's right
        // padding; the stop before the start keeps two rotations from stacking.
        m_scanButton->setLayoutDirection(Qt::RightToLeft);
        m_scanButton->setText(QStringLiteral("正在扫描..."));
        m_scanButton->setStyleSheet(QString::fromLatin1(kScanningStyle));
        stopRotatingSvgIcon(m_scanButton);
        startRotatingSvgIcon(m_scanButton, QStringLiteral(":/images/loading.svg"), QSize(18, 18), false);
        setOpacity(m_rescanButton, 0.0);
        m_rescanButton->setEnabled(false);
        break;
    case Found:
        stopScanAnimation();
        stopRotatingSvgIcon(m_scanButton);
        // The rotation's icon would otherwise stay on the button after the scan.
        m_scanButton->setIcon(QIcon());
        m_scanButton->setIconSize(QSize(0, 0));
        m_scanButton->setLayoutDirection(Qt::LeftToRight);
        m_scanButton->setText(QStringLiteral("立即清理"));
        m_scanButton->setStyleSheet(QString::fromLatin1(kFoundStyle));
        setOpacity(m_rescanButton, 1.0);
        m_rescanButton->setEnabled(true);
        break;
    default:
        stopScanAnimation();
        stopRotatingSvgIcon(m_scanButton);
        m_scanButton->setIcon(QIcon());
        m_scanButton->setIconSize(QSize(0, 0));
        m_scanButton->setLayoutDirection(Qt::LeftToRight);
        m_scanButton->setText(QStringLiteral("一键扫描"));
        m_scanButton->setStyleSheet(QString::fromLatin1(kIdleStyle));
        setOpacity(m_rescanButton, 0.0);
        m_rescanButton->setEnabled(false);
        break;
    }
    refreshCardButtons();
}

// ---- animation --------------------------------------------------------------

qreal HomePage::pageRatio() const
{
    // The top window's handle follows the screen the window is on; before a handle exists the
    // widget's own ratio is used.
    const QWidget* top = window();
    if (top && top->windowHandle())
        return top->windowHandle()->devicePixelRatio();
    return devicePixelRatioF();
}

QString HomePage::scanMoviePathForRatio(qreal ratio)
{
    // Ratio 1.0 or less takes the 1x movie, 1.25 takes the 2x one, 2.5 the 3x one.
    if (ratio <= 1.0)
        return QStringLiteral(":/images/render.gif");
    if (ratio <= 2.0)
        return QStringLiteral(":/images/render_2x.gif");
    return QStringLiteral(":/images/render_3x.gif");
}

QString HomePage::scanMoviePath() const
{
    return scanMoviePathForRatio(pageRatio());
}

void HomePage::ensureScanMovie()
{
    const QString path = scanMoviePath();
    // The same file is kept as it is; an old movie is deleted later because this may run while it
    // is still delivering a frame.
    if (m_scanMovie && m_scanMovie->fileName() == path)
        return;
    if (m_scanMovie) {
        m_scanMovie->stop();
        m_scanMovie->deleteLater();
    }
    m_scanMovie = new QMovie(path, QByteArray(), this);
    // Keeping all decoded frames spares decoding them again on every loop.
    m_scanMovie->setCacheMode(QMovie::CacheAll);
    // Frames are drawn by hand rather than through setMovie so each is scaled to the label at the
    // page's ratio.
    connect(m_scanMovie, &QMovie::frameChanged, this, [this] { renderMovieFrame(); });
}

void HomePage::showStillPicture()
{
    if (!m_centerLabel)
        return;
    // Shown again at every change of the scan state (twice before the page
    // is first shown): drawn once per size and pixel ratio.
    const QSize size = m_centerLabel->size();
    const qreal ratio = m_centerLabel->devicePixelRatioF();
    // Redrawn only when the label's size or ratio differs from the cached picture's.
    if (m_stillPicture.isNull() || m_stillPictureSize != size || m_stillPictureRatio != ratio) {
        m_stillPicture = renderSvg(QStringLiteral(":/images/home_center.svg"), size, m_centerLabel, true);
        m_stillPictureSize = size;
        m_stillPictureRatio = ratio;
    }
    m_centerLabel->setPixmap(m_stillPicture);
}

void HomePage::startScanAnimation()
{
    if (!m_centerLabel)
        return;
    ensureScanMovie();
    // A movie that cannot be read leaves the still picture in place.
    if (m_scanMovie->isValid()) {
        // Stopping first makes a new scan start from the first frame, which is drawn at once
        // instead of at the next frame change.
        m_scanMovie->stop();
        m_centerLabel->clear();
        m_scanMovie->start();
        renderMovieFrame();
    } else {
        showStillPicture();
    }
}

void HomePage::renderMovieFrame()
{
    if (!m_centerLabel || !m_scanMovie || !m_scanMovie->isValid())
        return;
    const QImage frame = m_scanMovie->currentImage();
    if (frame.isNull())
        return;
    const QSize size = m_centerLabel->size();
    if (!size.isValid())
        return;
    qreal ratio = pageRatio();
    if (!(ratio > 0))
        ratio = 1.0;
    // Scaled to device pixels, ignoring aspect: 182 pixels at ratio 1.5 gives 273, and the
    // pixmap's ratio brings it back to 182 logical pixels.
    const int w = qMax(1, qRound(size.width() * ratio));
    const int h = qMax(1, qRound(size.height() * ratio));
    QPixmap pix = QPixmap::fromImage(frame.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    pix.setDevicePixelRatio(ratio);
    m_centerLabel->setPixmap(pix);
}

void HomePage::stopScanAnimation()
{
    if (m_scanMovie)
        m_scanMovie->stop();
    if (m_centerLabel) {
        // Detaches any movie the label might hold before the still picture replaces the last drawn
        // frame.
        m_centerLabel->setMovie(nullptr);
        showStillPicture();
    }
}
