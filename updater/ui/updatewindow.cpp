/*
 * Shows the updater's frameless dialog and drives one update run from it. The constructor reads
 * the command-line arguments, builds the widgets at 96-dpi design sizes and then lays them out
 * scaled for the screen. refreshState is the one place that maps m_running, m_succeeded, m_failed,
 * m_startedByMain, m_waitingForLock and the version comparison to the title, the button and the
 * visible page. startUpdate runs a WorkThread whose signals feed the progress bar and
 * onUpdateFinished. After a run succeeds, the button waits for the main program's lock to be free,
 * starts it and closes the window.
 */
#include "updatewindow.h"

#include "updater/resources/updaterresources.h"
#include "updater/updateversion.h"
#include "updater/workthread.h"

#include "platform/backdrop.h"
#include "platform/environment.h"
#include "platform/processes.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QStyle>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStackedLayout>
#include <QSvgRenderer>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

#include <cstdio>

#include <cmath>

namespace kupdate {

namespace {

// Design size in 96-dpi pixels. Every geometry below is given in this space and scaled through px
// or scaledRect.
constexpr int kDialogWidth = 332;
constexpr int kDialogHeight = 372;

// Halves round up: 17.5 gives 18 and -2.5 gives -2.
int roundHalfUp(double v)
{
    return int(std::floor(v + 0.5));
}

// Base 10 only. An empty, non-numeric or out-of-range text gives 0, so a bad host argument becomes
// 0 instead of failing.
int parseInt(const QString& text)
{
    bool ok = false;
    const int v = text.toInt(&ok, 10);
    return ok ? v : 0;
}

// Renders the SVG into a square of side times ratio device pixels, rounded up and at least 1, then
// tags it with ratio so it draws at side logical pixels; e.g. side 14 at ratio 1.5 gives a
// 21-pixel image.
QPixmap renderIcon(const QString& path, int side, qreal ratio)
{
    const int device = qMax(1, int(std::ceil(side * ratio)));
    QPixmap pm(device, device);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QSvgRenderer(path).render(&p, QRectF(0, 0, device, device));
    p.end();
    pm.setDevicePixelRatio(ratio);
    return pm;
}

} // namespace

// The hover rule repeats the normal gradient, so only pressing changes the look. The rules apply
// only to a button whose object name is scanBtn.
QString actionButtonStyleSheet(int radius, int fontSize)
{
    return QStringLiteral(
               "QPushButton#scanBtn{border:none;border-radius:%1px;color:#FFFFFF;font-size:%2px;font-weight:500;"
               "background:qlineargradient(x1:0,y1:0,x2:1,y2:0, stop:0 #6EFD9E, stop:1 #35B15E);}"
               "QPushButton#scanBtn:hover{background:qlineargradient(x1:0,y1:0,x2:1,y2:0, stop:0 #6EFD9E, stop:1 "
               "#35B15E);}"
               "QPushButton#scanBtn:pressed{background:qlineargradient(x1:0,y1:0,x2:1,y2:0, stop:0 #61E78E, stop:1 "
               "#2FA855);}")
        .arg(radius)
        .arg(fontSize);
}

QRect scaledRect(const QRect& rect, double scale)
{
    return QRect(roundHalfUp(rect.x() * scale), roundHalfUp(rect.y() * scale), roundHalfUp(rect.width() * scale),
                 roundHalfUp(rect.height() * scale));
}

QString plainFailureText(const QString& message, int maxChars)
{
    QString text = message;
    // An error page sent with the failure: only its words are kept, never
    // its markup (the title would render it).
    if (text.contains(QLatin1Char('<')))
        text = QTextDocumentFragment::fromHtml(text).toPlainText();
    // simplified folds line breaks and runs of spaces into single spaces, so the text fits a
    // one-line label.
    text = text.simplified();
    // A longer text keeps maxChars-1 characters plus an ellipsis, so the result is exactly
    // maxChars long; e.g. maxChars 5 turns "abcdefg" into "abcd…".
    if (text.size() > maxChars)
        text = text.left(maxChars - 1) + QChar(0x2026);
    return text;
}

UpdateWindow::UpdateWindow(const QStringList& arguments, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), m_arguments(arguments)
{
    kupdateInitPictureResources();
    setAttribute(Qt::WA_TranslucentBackground);
    // Around the rounded sheet and its shadow, where a display without
    // compositing would show black: what lies beneath the window.
    kplat::paintScreenBeneath(this);
    setWindowTitle(QStringLiteral("Orvelle 更新"));
    // Arguments are read first because the widgets, the layout and refreshState all use the
    // versions, the host geometry and the start flag. The result is not needed here: startUpdate
    // parses again and turns missing arguments into a failure.
    parseArguments();
    buildWidgets();
    applyScale();
    refreshState();
}

UpdateWindow::~UpdateWindow()
{
    // A run in progress is always finished (files may be half replaced);
    // the thread's destructor waits for it.
    if (m_worker)
        m_worker->wait();
}

// Each argument is matched by prefix and the rest of it taken as the value; a later duplicate
// overrides an earlier one, and unknown arguments are ignored. Returns false when the base URL or
// the resulting work folder is empty.
bool UpdateWindow::parseArguments()
{
    QString workDir;
    for (const QString& a : m_arguments) {
        if (a.startsWith(QLatin1String("-start="))) {
            // Only the exact value 1 counts as started by the main program. The run then begins on
            // the first showing, and the progress page replaces the button.
            m_startedByMain = a.mid(7).trimmed() == QLatin1String("1");
        } else if (a.startsWith(QLatin1String("--base-url="))) {
            m_baseUrl = a.mid(11);
        } else if (a.startsWith(QLatin1String("--work-dir="))) {
            workDir = a.mid(11);
        } else if (a.startsWith(QLatin1String("--current-version="))) {
            m_currentVersion = a.mid(18);
        } else if (a.startsWith(QLatin1String("--latest-version="))) {
            m_latestVersion = a.mid(17);
        } else if (a.startsWith(QLatin1String("--host-x="))) {
            // setLeft and setTop keep the right and bottom edges. The rectangle therefore comes
            // out as given only when x and y come before width and height; e.g. x=100 and then
            // width=300 spans 100 to 399.
            m_hostRect.setLeft(parseInt(a.mid(9)));
        } else if (a.startsWith(QLatin1String("--host-y="))) {
            m_hostRect.setTop(parseInt(a.mid(9)));
        } else if (a.startsWith(QLatin1String("--host-width="))) {
            m_hostRect.setWidth(parseInt(a.mid(13)));
        } else if (a.startsWith(QLatin1String("--host-height="))) {
            m_hostRect.setHeight(parseInt(a.mid(14)));
        } else if (a.startsWith(QLatin1String("--host-center-x="))) {
            // Either coordinate alone marks the centre as given, and the missing one stays 0.
            m_hostCenter.setX(parseInt(a.mid(16)));
            m_hasHostCenter = true;
        } else if (a.startsWith(QLatin1String("--host-center-y="))) {
            m_hostCenter.setY(parseInt(a.mid(16)));
            m_hasHostCenter = true;
        }
    }
    // Without --work-dir, the updater's own folder is the one updated.
    m_workDir = workDir.isEmpty() ? kplat::applicationDirPath() : workDir;
    return !m_baseUrl.isEmpty() && !m_workDir.isEmpty();
}

// Both versions must be non-blank, and compareVersions of current against latest must give zero or
// more. A blank version keeps the window in the update flow.
bool UpdateWindow::isAlreadyLatest() const
{
    return !m_currentVersion.trimmed().isEmpty() && !m_latestVersion.trimmed().isEmpty()
        && compareVersions(m_currentVersion, m_latestVersion) >= 0;
}

// Logical dpi divided by 96, never below 1. It uses the window's screen once a native window
// exists, and the primary screen before that; e.g. 144 dpi gives 1.5.
double UpdateWindow::scaleFactor() const
{
    QScreen* screen = windowHandle() ? windowHandle()->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return 1.0;
    return qMax(1.0, screen->logicalDotsPerInch() / 96.0);
}

// Latest outranks every run flag, so a window that starts up to date never shows a running or
// finished state; succeeded is checked before failed.
UpdateWindow::State UpdateWindow::state() const
{
    if (isAlreadyLatest())
        return State::Latest;
    if (m_succeeded)
        return State::Succeeded;
    if (m_failed)
        return State::Failed;
    return m_running ? State::Running : State::NewVersion;
}

// Converts design pixels to logical pixels at the current scale; e.g. px(12) at 1.25 gives 15.
int UpdateWindow::px(double v) const
{
    return roundHalfUp(v * m_scale);
}

void UpdateWindow::buildWidgets()
{
    m_panel = new QWidget(this);
    m_panel->setObjectName(QStringLiteral("updateDialogPanel"));

    m_closeButton = new QPushButton(m_panel);
    m_closeButton->setCursor(Qt::PointingHandCursor);
    // The sizes and margins set while building are the 96-dpi ones; applyScale replaces them at
    // the current scale.
    m_closeButton->setFixedSize(14, 14);
    m_closeButton->setFocusPolicy(Qt::NoFocus);
    connect(m_closeButton, &QPushButton::clicked, this, &QWidget::close);

    m_titleLabel = new QLabel(QStringLiteral("发现新版本"), m_panel);
    m_titleLabel->setAlignment(Qt::AlignCenter);
    m_titleLabel->setTextFormat(Qt::PlainText);
    // m_title keeps the full text, since the label may show only a shortened version of it.
    m_title = m_titleLabel->text();

    m_versionBlock = new QWidget(m_panel);
    auto* block = new QVBoxLayout(m_versionBlock);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(8);
    // Each row is indented by 30 design pixels. applyScale later finds these rows among the block
    // layout's children to rescale that indent and spacing.
    auto makeRow = [&](const QString& caption, QLabel** captionLabel, QLabel** valueLabel) {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(30, 0, 0, 0);
        row->setSpacing(4);
        *captionLabel = new QLabel(caption, m_versionBlock);
        *valueLabel = new QLabel(m_versionBlock);
        (*valueLabel)->setTextFormat(Qt::PlainText);
        (*captionLabel)->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        (*valueLabel)->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        row->addWidget(*captionLabel);
        row->addWidget(*valueLabel);
        row->addStretch();
        block->addLayout(row);
    };
    makeRow(QStringLiteral("当前版本："), &m_currentCaption, &m_currentLabel);
    makeRow(QStringLiteral("最新版本："), &m_latestCaption, &m_latestLabel);

    // Page 0 holds the action button and page 1 the progress bar. updateStackGeometry sizes the
    // host by whichever page is current.
    m_stackHost = new QWidget(m_panel);
    m_stack = new QStackedLayout(m_stackHost);
    auto* page0 = new QWidget(m_stackHost);
    auto* l0 = new QHBoxLayout(page0);
    l0->setContentsMargins(0, 0, 0, 0);
    m_actionButton = new QPushButton(QStringLiteral("立即升级"), page0);
    m_actionButton->setObjectName(QStringLiteral("scanBtn"));
    m_actionButton->setCursor(Qt::PointingHandCursor);
    connect(m_actionButton, &QPushButton::clicked, this, &UpdateWindow::onActionClicked);
    l0->addStretch();
    l0->addWidget(m_actionButton);
    l0->addStretch();
    auto* page1 = new QWidget(m_stackHost);
    auto* l1 = new QHBoxLayout(page1);
    l1->setContentsMargins(0, 0, 0, 0);
    m_progressBar = new QProgressBar(page1);
    m_progressBar->setRange(0, 100);
    m_progressBar->setTextVisible(true);
    m_progressBar->setValue(m_progressValue);
    l1->addStretch();
    l1->addWidget(m_progressBar);
    l1->addStretch();
    m_stack->addWidget(page0);
    m_stack->addWidget(page1);
    // Sets the starting progress text and fill from m_progressValue.
    updateProgressText();
}

void UpdateWindow::applyScale()
{
    m_scale = scaleFactor();
    QRect reference;
    // A host rectangle from the arguments wins. Otherwise the available area of the window's
    // screen is used, then the primary screen's, then a fixed 800×600.
    if (m_hostRect.isValid() && m_hostRect.width() > 0 && m_hostRect.height() > 0) {
        reference = m_hostRect;
    } else if (QScreen* screen = windowHandle() && windowHandle()->screen() ? windowHandle()->screen()
                                                                           : QGuiApplication::primaryScreen()) {
        reference = screen->availableGeometry();
    } else {
        reference = QRect(0, 0, 800, 600);
    }
    // Minimum and maximum are pinned to the scaled design size, so the window cannot be resized;
    // e.g. at 1.5 it is 498×558.
    const QSize size(px(kDialogWidth), px(kDialogHeight));
    setMinimumSize(size);
    setMaximumSize(size);
    resize(size);
    // A host centre from the arguments beats the reference's centre. The window is centred on it;
    // e.g. centre (960,540) with size 332×372 puts its top-left corner at (794,354).
    const QPoint centre = m_hasHostCenter ? m_hostCenter : reference.center();
    kplat::moveOverScreen(this, QPoint(centre.x() - size.width() / 2, centre.y() - size.height() / 2));
    m_panel->setGeometry(0, 0, size.width(), size.height());
    m_panel->setStyleSheet(QStringLiteral("QWidget#updateDialogPanel{background:transparent;}"));

    const bool latest = isAlreadyLatest();
    m_closeButton->setGeometry(scaledRect(QRect(296, 22, 14, 14), m_scale));
    // The fixed size follows the scaled geometry; otherwise the 14×14 fixed size from buildWidgets
    // would clamp it.
    m_closeButton->setFixedSize(m_closeButton->geometry().size());
    // The icon is rendered at the device ratio, never below 1, instead of being scaled from a
    // bitmap.
    qreal ratio = windowHandle() ? windowHandle()->devicePixelRatio() : qApp->devicePixelRatio();
    ratio = qMax<qreal>(1.0, ratio);
    const int iconSide = m_closeButton->width();
    m_closeButton->setIcon(QIcon(renderIcon(QStringLiteral(":/images/close.svg"), iconSide, ratio)));
    m_closeButton->setIconSize(QSize(iconSide, iconSide));
    m_closeButton->setText(QString());
    m_closeButton->setStyleSheet(
        QStringLiteral("QPushButton{border:none;background:transparent;padding:0;}QPushButton:hover{background:"
                       "transparent;}"));

    // Re-fits the title at the new scale, starting from the full stored text.
    setTitle(m_title);

    // In the up-to-date layout the version lines sit 4 design pixels lower.
    m_versionBlock->setGeometry(scaledRect(latest ? QRect(80, 226, 172, 42) : QRect(80, 222, 172, 42), m_scale));
    m_versionBlock->layout()->setSpacing(px(8));
    for (QObject* child : m_versionBlock->layout()->children()) {
        if (auto* row = qobject_cast<QHBoxLayout*>(child)) {
            row->setContentsMargins(px(30), 0, 0, 0);
            row->setSpacing(px(4));
        }
    }
    const QString plain = QStringLiteral("background:transparent;color:#333333;font-size:%1px;font-weight:400;").arg(px(12));
    m_currentCaption->setStyleSheet(plain);
    m_latestCaption->setStyleSheet(plain);
    m_currentLabel->setStyleSheet(plain);
    m_latestLabel->setStyleSheet(
        QStringLiteral("background:transparent;color:#666666;font-size:%1px;font-weight:400;").arg(px(12)));
    m_progressBar->setStyleSheet(
        QStringLiteral("QProgressBar{border:none;border-radius:0;background:#EEEEEE;color:#333333;font-size:%1px;"
                       "font-weight:700;text-align:center;}QProgressBar[textOnFill=\"true\"]{color:#FFFFFF;}"
                       "QProgressBar::chunk{background:#35B15E;}")
            .arg(px(12)));
    updateStackGeometry();
    update();
    m_panel->update();
}

void UpdateWindow::updateStackGeometry()
{
    const bool latest = isAlreadyLatest();
    QRect host;
    // The latest state's line is wider than its place in some fonts: it then
    // takes the progress bar's width.
    QFont f = m_actionButton->font();
    f.setPixelSize(px(14));
    f.setWeight(QFont::DemiBold);
    // The width test uses the button's own text at the 14-pixel demi-bold font that the up-to-date
    // style sheet sets.
    const bool wideLatest = latest && QFontMetrics(f).horizontalAdvance(m_actionButton->text()) > px(204);
    if (wideLatest)
        host = QRect(26, 302, 280, 20);
    else if (latest)
        host = QRect(60, 302, 212, 20);
    else if (m_stack->currentIndex() == 1)
        host = QRect(25, 310, 280, 20);
    else
        host = QRect(105, 298, 120, 40);
    m_stackHost->setGeometry(scaledRect(host, m_scale));
    // host is still in design pixels, so applying px to its width gives the scaled width of the
    // up-to-date line.
    m_actionButton->setFixedSize(latest ? QSize(px(host.width()), px(20)) : QSize(px(120), px(40)));
    m_progressBar->setFixedSize(px(280), px(20));
}

void UpdateWindow::updateProgressText()
{
    // The text shows the raw value, while the fill is clamped to 0–100.
    m_progressBar->setFormat(QStringLiteral("已完成 ") + QString::number(m_progressValue) + QStringLiteral("%"));
    // The green part follows the run too: a bar stuck at 60 % under "已完成 10%"
    // tells the user two different things.
    m_progressBar->setValue(qBound(0, m_progressValue, 100));
    // The centred text is white only once the green part reaches under it;
    // on the grey rest of the bar it is dark, so it stays readable.
    const bool onFill = m_progressValue >= 60;
    // Repolishing only when the flag changes avoids restyling the bar at every progress step.
    if (m_progressBar->property("textOnFill").toBool() != onFill) {
        m_progressBar->setProperty("textOnFill", onFill);
        // Unpolish and polish make the style sheet's textOnFill selector take effect; without them
        // the text colour would not change.
        m_progressBar->style()->unpolish(m_progressBar);
        m_progressBar->style()->polish(m_progressBar);
    }
}

void UpdateWindow::setTitle(const QString& text)
{
    m_title = text;
    // The label always receives plain text, even when a failure message carries markup.
    const QString plain = plainFailureText(text);
    // The title has one line. A text too long for it takes the width of the
    // progress bar, then is drawn smaller (down to the size of the version
    // lines); what still does not fit is cut there and shown whole in the
    // tooltip.
    const bool latest = isAlreadyLatest();
    const QRect base = latest ? QRect(78, 191, 176, 24) : QRect(86, 179, 160, 24);
    QFont f = m_titleLabel->font();
    f.setBold(true);
    auto fits = [&](int size, int width) {
        f.setPixelSize(px(size));
        return QFontMetrics(f).horizontalAdvance(plain) <= px(width);
    };
    QRect rect = base;
    // E.g. a title that does not fit in 160 design pixels at 18 px widens to 280 starting at x 26.
    // It then shrinks one pixel size at a time until it fits or reaches 12.
    int size = 18;
    if (!fits(size, base.width())) {
        rect = QRect((kDialogWidth - 280) / 2, base.y(), 280, base.height());
        while (size > 12 && !fits(size, rect.width()))
            --size;
    }
    f.setPixelSize(px(size));
    m_titleLabel->setGeometry(scaledRect(rect, m_scale));
    m_titleLabel->setStyleSheet(
        QStringLiteral("background:transparent;color:%1;font-size:%2px;font-weight:700;text-decoration:none;")
            .arg(latest ? QStringLiteral("#111111") : QStringLiteral("#31C466"))
            .arg(px(size)));
    // Whatever still does not fit at the final size is cut with an ellipsis. The tooltip then
    // carries the full text, and it is cleared when nothing was cut.
    m_titleLabel->setText(QFontMetrics(f).elidedText(plain, Qt::ElideRight, px(rect.width())));
    m_titleLabel->setToolTip(m_titleLabel->text() == plain ? QString() : plain);
}

void UpdateWindow::refreshState()
{
    // Layout comes first, because the title rectangle, the button size and the stack host depend
    // on the up-to-date flag used there.
    applyScale();
    const bool latest = isAlreadyLatest();
    m_currentLabel->setText(m_currentVersion);
    m_latestLabel->setText(m_latestVersion);
    // A latest version of "--" is shown grey as well.
    const bool grey = latest || m_latestVersion.trimmed() == QLatin1String("--");
    m_latestLabel->setStyleSheet(QStringLiteral("background:transparent;color:%1;font-size:%2px;font-weight:400;")
                                     .arg(grey ? QStringLiteral("#666666") : QStringLiteral("#35B15E"))
                                     .arg(px(12)));
    m_latestCaption->setStyleSheet(QStringLiteral("background:transparent;color:%1;font-size:%2px;font-weight:400;")
                                       .arg(latest ? QStringLiteral("#666666") : QStringLiteral("#35B15E"))
                                       .arg(px(12)));
    const QString action = actionButtonStyleSheet(px(20), px(16));
    if (latest) {
        setTitle(QStringLiteral("Orvelle"));
        m_actionButton->setText(QStringLiteral("恭喜您已经是最新版本，无需升级！"));
        m_actionButton->setEnabled(false);
        m_actionButton->setVisible(true);
        m_actionButton->setCursor(Qt::ArrowCursor);
        m_actionButton->setStyleSheet(
            QStringLiteral("QPushButton{border:none;background:transparent;color:#31C466;font-size:%1px;font-weight:"
                           "600;}")
                .arg(px(14)));
        m_progressBar->setVisible(false);
        m_stack->setCurrentIndex(0);
    } else if (m_succeeded || m_failed) {
        m_actionButton->setText(m_succeeded ? QStringLiteral("立即启动") : QStringLiteral("再试一次"));
        // The button stays disabled while the lock wait runs, so a second start cannot be queued.
        m_actionButton->setEnabled(!m_waitingForLock);
        m_actionButton->setVisible(true);
        m_actionButton->setCursor(Qt::PointingHandCursor);
        m_actionButton->setStyleSheet(action);
        m_progressBar->setVisible(false);
        m_stack->setCurrentIndex(0);
    } else {
        // During a run the current title is kept.
        if (!m_running)
            setTitle(QStringLiteral("发现新版本"));
        m_actionButton->setText(QStringLiteral("立即升级"));
        m_actionButton->setEnabled(true);
        // Started by the main program, the progress page shows at once; started by hand, the
        // button shows until it is clicked.
        m_actionButton->setVisible(!m_startedByMain);
        m_actionButton->setCursor(Qt::PointingHandCursor);
        m_actionButton->setStyleSheet(action);
        m_progressBar->setVisible(m_startedByMain);
        m_stack->setCurrentIndex(m_startedByMain ? 1 : 0);
    }
    updateStackGeometry();
}

void UpdateWindow::startUpdate()
{
    // A repeat call during a run, and any call when already up to date, are ignored.
    if (m_running || isAlreadyLatest())
        return;
    m_running = true;
    m_succeeded = false;
    m_failed = false;
    // The window switches to running before the arguments are checked, so even a quick failure
    // passes through the running state.
    refreshState();
    // Arguments are read again here. Missing ones end as a failure that offers the retry button.
    if (!parseArguments()) {
        setTitle(QStringLiteral("更新参数缺失"));
        m_progressValue = 0;
        updateProgressText();
        m_running = false;
        m_failed = true;
        refreshState();
        return;
    }
    m_currentLabel->setText(m_currentVersion);
    m_latestLabel->setText(m_latestVersion);
    // The thread is parented to the window, and m_worker tracks only the newest run.
    auto* worker = new WorkThread(this);
    m_worker = worker;
    worker->setParameters(QUrl(m_baseUrl), m_workDir, m_currentVersion);
    connect(worker, &WorkThread::progressChanged, this, [this](int value, const QString&) {
        m_progressValue = value;
        updateProgressText();
    });
    connect(worker, &WorkThread::versionDetected, this,
            [this](const QString& current, const QString&) { m_currentLabel->setText(current); });
    connect(worker, &WorkThread::updateFinished, this, &UpdateWindow::onUpdateFinished);
    // m_worker is cleared only if no newer worker has replaced it, and the thread is deleted from
    // the event loop. The destructor waits on m_worker while it is set.
    connect(worker, &QThread::finished, this, [this, worker] {
        if (m_worker == worker)
            m_worker = nullptr;
        worker->deleteLater();
    });
    worker->start(QThread::InheritPriority);
}

// After a success the button starts the main program. Otherwise it switches to the progress page
// and starts a run, which also covers a retry after failure.
void UpdateWindow::onActionClicked()
{
    if (m_succeeded) {
        launchMainProgram();
        return;
    }
    if (isAlreadyLatest())
        return;
    m_failed = false;
    m_succeeded = false;
    m_startedByMain = true;
    refreshState();
    startUpdate();
}

void UpdateWindow::onUpdateFinished(bool success, const QString& message, bool)
{
    // The third argument is unused. Only success forces the bar to 100; a failure keeps the last
    // progress value.
    m_running = false;
    m_succeeded = success;
    m_failed = !success;
    if (success)
        m_progressValue = 100;
    updateProgressText();
    if (success)
        setTitle(QStringLiteral("更新完成"));
    else
        setTitle(message.isEmpty() ? QStringLiteral("更新失败") : message);
    refreshState();
    // Tests that run the built program learn how the run ended; the window
    // they cannot read.
    if (qEnvironmentVariable("KESTRUNE_TEST_HOOKS") == QLatin1String("1")) {
        // Writes one line to stderr: e.g. "update finished: ok" on success, or "update finished:
        // failed " followed by the message.
        const QByteArray line = "update finished: " + QByteArray(success ? "ok" : "failed ") + message.toUtf8() + '\n';
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        std::fflush(stderr);
    }
}

void UpdateWindow::launchMainProgram()
{
    // Ignored while an earlier wait is running. Without the main program in the work folder, the
    // window just closes.
    if (m_waitingForLock)
        return;
    const QString program = QDir(m_workDir).filePath(QStringLiteral("Kestrune.exe"));
    if (!QFileInfo::exists(program)) {
        close();
        return;
    }
    // The main program may still be finishing its quit: its lock is polled
    // without blocking the window, as often and as long as a blocking wait
    // would try it.
    m_waitingForLock = true;
    m_actionButton->setEnabled(false);
    // Polls every 200 ms, m_lockWaitMs/200 times and at least once; e.g. 10000 ms gives 50 tries.
    // The first try runs at once, before the timer's first tick.
    const int attempts = qMax(1, m_lockWaitMs / 200);
    // The counter is shared through shared_ptr because the lambda is copied into the connection
    // and also called directly.
    auto tries = std::make_shared<int>(0);
    auto* timer = new QTimer(this);
    timer->setInterval(200);
    // Polling runs on the GUI thread by timer, so the window stays responsive. On either outcome
    // the timer is scheduled for deletion.
    auto attempt = [this, program, attempts, tries, timer] {
        if (isMainLockFree(program)) {
            timer->deleteLater();
            finishLockWait(true);
            return;
        }
        if (++*tries >= attempts) {
            timer->deleteLater();
            finishLockWait(false);
        }
    };
    connect(timer, &QTimer::timeout, this, attempt);
    timer->start();
    attempt();
}

void UpdateWindow::finishLockWait(bool free)
{
    // Runs once per wait. The flag check absorbs a further call from a tick that arrives before
    // the timer is deleted.
    if (!m_waitingForLock)
        return;
    m_waitingForLock = false;
    if (!free) {
        // While the lock is still held, refreshState enables the button again so the user can
        // retry.
        setTitle(QStringLiteral("主程序正在退出，请稍后重试"));
        refreshState();
        return;
    }
    const QString program = QDir(m_workDir).filePath(QStringLiteral("Kestrune.exe"));
    // When m_starter is set, it is called instead of starting the process detached.
    if (m_starter)
        m_starter(program, m_workDir);
    else
        kplat::startDetached(program, QStringList(), m_workDir);
    close();
}

// These getters read the widgets themselves, so they report what is displayed, such as a title
// that was cut.
QString UpdateWindow::titleText() const
{
    return m_titleLabel->text();
}

QString UpdateWindow::actionText() const
{
    return m_actionButton->text();
}

bool UpdateWindow::actionVisible() const
{
    // isHidden reports the widget's own visibility flag, so the answer holds even before the
    // window is shown.
    return !m_actionButton->isHidden();
}

bool UpdateWindow::actionEnabled() const
{
    return m_actionButton->isEnabled();
}

bool UpdateWindow::progressVisible() const
{
    return !m_progressBar->isHidden();
}

QString UpdateWindow::progressText() const
{
    return m_progressBar->text();
}

int UpdateWindow::progressBarValue() const
{
    return m_progressBar->value();
}

int UpdateWindow::stackPage() const
{
    return m_stack->currentIndex();
}

QString UpdateWindow::currentVersionText() const
{
    return m_currentLabel->text();
}

QString UpdateWindow::latestVersionText() const
{
    return m_latestLabel->text();
}

void UpdateWindow::showFinishedForPreview(bool success, const QString& message, int progressValue)
{
    // The progress value is set before finishing, because only a success overrides it.
    m_progressValue = progressValue;
    onUpdateFinished(success, message, false);
}

void UpdateWindow::showRunningForPreview(int progressValue)
{
    // Sets the running state directly, without starting a worker.
    m_startedByMain = true;
    m_running = true;
    m_progressValue = progressValue;
    updateProgressText();
    refreshState();
}

bool UpdateWindow::event(QEvent* e)
{
    // Together with the screenChanged connection made in showEvent, this rescales the window when
    // it moves to a screen with a different dpi.
    if (e->type() == QEvent::ScreenChangeInternal) {
        applyScale();
        refreshState();
    }
    return QWidget::event(e);
}

void UpdateWindow::mousePressEvent(QMouseEvent* e)
{
    // Only a left press in the top 30 design pixels, outside the close button, starts a drag. The
    // offset keeps the grab point under the cursor.
    if (e->button() == Qt::LeftButton && e->pos().y() <= px(30)
        && !m_closeButton->geometry().contains(m_panel->mapFrom(this, e->pos()))) {
        m_dragging = true;
        m_dragOffset = e->globalPos() - frameGeometry().topLeft();
        e->accept();
        return;
    }
    QWidget::mousePressEvent(e);
}

void UpdateWindow::mouseMoveEvent(QMouseEvent* e)
{
    if (m_dragging && (e->buttons() & Qt::LeftButton)) {
        kplat::moveOverScreen(this, e->globalPos() - m_dragOffset);
        e->accept();
        return;
    }
    QWidget::mouseMoveEvent(e);
}

void UpdateWindow::mouseReleaseEvent(QMouseEvent* e)
{
    // A left release always ends the drag.
    if (e->button() == Qt::LeftButton)
        m_dragging = false;
    QWidget::mouseReleaseEvent(e);
}

void UpdateWindow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool latest = isAlreadyLatest();
    // On each paint, the background SVG for the current state is drawn across the whole panel. The
    // badge is added only when up to date.
    QSvgRenderer(latest ? QStringLiteral(":/images/update_plain_bg.svg") : QStringLiteral(":/images/update_bk.svg"))
        .render(&p, QRectF(m_panel->geometry()));
    if (latest)
        QSvgRenderer(QStringLiteral(":/images/update_latest_badge.svg"))
            .render(&p, QRectF(scaledRect(QRect(115, 66, 100, 100), m_scale)));
}

void UpdateWindow::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    applyScale();
    refreshState();
    // Only the first showing starts the run: the window is shown again when
    // restored from the task bar, and a finished run is repeated only by
    // its button.
    if (m_startedByMain && !isAlreadyLatest() && !m_succeeded && !m_failed)
        startUpdate();
    // The screen connection is made only once; windowHandle exists only after the window has been
    // shown.
    if (!m_screenConnected && windowHandle()) {
        m_screenConnected = true;
        connect(windowHandle(), &QWindow::screenChanged, this, [this] {
            applyScale();
            refreshState();
        });
    }
    // The window is raised and activated on every showing.
    raise();
    activateWindow();
}

} // namespace kupdate
