/*
 * Builds a feature's landing page and its header. A click on the header's scan button is
 * re-emitted as sign_click and forwarded by the page as sigStartScan. Below the header sit the
 * configured picture, title and check-marked bullets, then two disk cards whose labels and bars
 * are kept as members. The cards are refilled on every show and whenever DriveFigures reports a
 * change. createFeatureStack pairs a landing page with a run page in a stack.
 */
#include "basehomewidget.h"

#include "uihelpers.h"

#include "platform/drivefigures.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// Shared by the page and its picture label so that neither paints a background or border of its
// own.
const char* const kTransparent = "background:transparent; border:none;";

// Rules are picked by object name: the header by its own, the button by "scanBtn", which buildUi
// sets once it has made the button; the hover rule repeats the normal gradient, so the button
// looks the same under the pointer.
const char* const kHeaderStyle =
    "QWidget#BaseInitHeaderWidget { background-color: transparent; }"
    "QPushButton#scanBtn {"
    "  background: qlineargradient(x1: 0, y1: 0, x2: 1, y2: 0, stop: 0 #6EFD9E, stop: 1 #35B15E);"
    "  color: white; border: none; border-radius: 20px; font-size: 14px; font-weight: 700; }"
    "QPushButton#scanBtn:hover {"
    "  background: qlineargradient(x1: 0, y1: 0, x2: 1, y2: 0, stop: 0 #6EFD9E, stop: 1 #35B15E); }";

} // namespace

// ---- header -------------------------------------------------------------

BaseInitHeaderWidget::BaseInitHeaderWidget(QWidget* parent)
    : QWidget(parent)
{
    setFixedHeight(76);
    setObjectName(QStringLiteral("BaseInitHeaderWidget"));
    // Without this attribute a plain QWidget subclass does not paint its style sheet's background.
    setAttribute(Qt::WA_StyledBackground);
    buildUi();
}

BaseInitHeaderWidget::~BaseInitHeaderWidget() = default;

void BaseInitHeaderWidget::buildUi()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* content = new QWidget(this);
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(16, 12, 16, 18);
    row->setSpacing(12);

    auto* status = new QLabel(content);
    status->setFixedSize(24, 24);
    status->setStyleSheet(QStringLiteral("image: url(:/images/head_status.png);"));

    auto* title = new QLabel(QStringLiteral("垃圾清理，全面提升电脑速度"), content);
    title->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 500; color:#000000;"));
    QFont f = title->font();
    f.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    title->setFont(f);

    m_scanButton = new QPushButton(QStringLiteral("一键扫描"), content);
    m_scanButton->setFixedSize(120, 40);
    m_scanButton->setCursor(Qt::PointingHandCursor);
    connect(m_scanButton, &QPushButton::clicked, this, &BaseInitHeaderWidget::slot_click);

    row->addWidget(status);
    row->addWidget(title);
    row->addStretch();
    row->addWidget(m_scanButton);

    auto* separatorRow = new QWidget(this);
    auto* sepLayout = new QHBoxLayout(separatorRow);
    // The line is inset 19 pixels on the left and 16 on the right, unlike the content row's 16 on
    // both sides.
    sepLayout->setContentsMargins(19, 0, 16, 0);
    sepLayout->setSpacing(0);
    auto* line = new QFrame(separatorRow);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background:#E8E8E8;border:none;"));
    sepLayout->addWidget(line);

    layout->addWidget(content);
    layout->addWidget(separatorRow);

    setStyleSheet(QLatin1String(kHeaderStyle));
    m_scanButton->setObjectName(QStringLiteral("scanBtn"));
}

void BaseInitHeaderWidget::slot_click()
{
    emit sign_click();
}

// ---- page ---------------------------------------------------------------

BaseHomeWidget::BaseHomeWidget(const HomePageConfig& config, QWidget* parent)
    : QWidget(parent)
{
    setStyleSheet(QLatin1String(kTransparent));
    buildUi(config);
    // Figures measured in the background arrive later.
    connect(kplat::DriveFigures::instance(), &kplat::DriveFigures::changed, this, &BaseHomeWidget::refreshDiskCards);
}

BaseHomeWidget::~BaseHomeWidget() = default;

QSize BaseHomeWidget::effectiveImageSize(const HomePageConfig& config)
{
    const QSize s = config.imageSize;
    // An invalid size, or one with a zero or negative side, falls back to 182 x 182: QSize(0, 120)
    // is empty, so the picture is 182 x 182.
    return (!s.isValid() || s.isEmpty()) ? QSize(182, 182) : s;
}

void BaseHomeWidget::buildUi(const HomePageConfig& config)
{
    m_header = new BaseInitHeaderWidget(this);
    connect(m_header, &BaseInitHeaderWidget::sign_click, this, &BaseHomeWidget::sigStartScan);

    auto* top = new QHBoxLayout;
    top->setContentsMargins(50, 50, 0, 0);
    top->setSpacing(50);

    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("homePicture"));
    picture->setStyleSheet(QLatin1String(kTransparent));
    picture->setScaledContents(true);
    const QSize imageSize = effectiveImageSize(config);
    QPixmap pm;
    // Names ending in ".svg", in any letter case, are rendered at imageSize; other names go
    // through loadHiDpiPixmap.
    if (config.image.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive))
        pm = renderSvg(config.image, imageSize, picture, false);
    else
        pm = loadHiDpiPixmap(config.image, imageSize, picture);
    // When neither gives a pixmap, a plain load of the same path is tried; an empty image name
    // skips this, and the label stays blank.
    if (pm.isNull() && !config.image.isEmpty())
        pm.load(config.image);
    // With scaled contents the pixmap is stretched to this fixed size, whatever its own pixel
    // size.
    picture->setFixedSize(imageSize);
    picture->setPixmap(pm);
    top->addWidget(picture);

    auto* text = new QVBoxLayout;
    text->setContentsMargins(0, 0, 0, 0);
    text->setSpacing(22);
    // This stretch and the one after the grid centre the title and bullets vertically beside the
    // picture.
    text->addStretch();
    auto* title = new QLabel(config.title, this);
    title->setObjectName(QStringLiteral("homeTitle"));
    title->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 600; color: #000000;"));
    title->setFixedHeight(27);
    text->addWidget(title, 1);

    auto* grid = new QGridLayout;
    grid->setObjectName(QStringLiteral("bulletGrid"));
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setVerticalSpacing(26);
    grid->setHorizontalSpacing(69);
    const int count = config.bullets.size();
    for (int k = 0; k < count; ++k) {
        QWidget* item = addBulletItem(config.bullets.at(k));
        // Up to two bullets stand in one column; more fill two columns row by row, so the fourth
        // bullet (k = 3) goes to row 1, column 1 and the fifth to row 2, column 0.
        if (count <= 2)
            grid->addWidget(item, k, 0, Qt::AlignLeft);
        else
            grid->addWidget(item, k / 2, k % 2, Qt::AlignLeft);
    }
    text->addLayout(grid);
    text->addStretch();
    top->addLayout(text);
    top->addStretch();

    auto* cards = new QVBoxLayout;
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(33);
    cards->addWidget(createSystemDiskCard());
    cards->addWidget(createAllDisksCard());

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 47);
    page->setSpacing(0);
    page->addWidget(m_header);
    page->addLayout(top);
    // The stretch pushes the disk cards to the bottom, just above the 47-pixel bottom margin.
    page->addStretch(1);
    page->addLayout(cards);
}

QWidget* BaseHomeWidget::addBulletItem(const QString& text)
{
    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("bulletItem"));
    row->setStyleSheet(QStringLiteral("background:transparent;border:none;"));
    row->setFixedHeight(20);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(9);

    auto* icon = new QLabel(row);
    icon->setFixedSize(20, 20);
    icon->setAlignment(Qt::AlignCenter);
    icon->setStyleSheet(QStringLiteral("background:transparent;border:none;"));
    icon->setPixmap(renderSvg(QStringLiteral(":/images/check.svg"), icon->size(), icon, true));

    auto* label = new QLabel(text, row);
    label->setStyleSheet(QStringLiteral("color: #666666;font-size: 14px;"));
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    layout->addWidget(icon);
    layout->addWidget(label);
    // The style sheet's font size is applied once the label is polished.
    label->ensurePolished();
    // The row is as wide as the text plus the 20-pixel icon and the 9-pixel spacing: 100 pixels of
    // text give a 129-pixel row.
    row->setFixedWidth(label->fontMetrics().horizontalAdvance(text) + 29);
    return row;
}

// Hands the used and total labels and the bar back through the out-parameters, so refreshDiskCards
// can reach them later; all three are children of the returned card.
QWidget* BaseHomeWidget::createDiskCard(const QString& name, QLabel** used, QLabel** total, QProgressBar** bar)
{
    auto* card = new QWidget(this);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(99, 0, 100, 0);
    layout->setSpacing(8);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* icon = new QLabel(card);
    icon->setStyleSheet(QStringLiteral("background:transparent;border:none;"));
    icon->setFixedSize(14, 14);
    icon->setPixmap(renderSvg(QStringLiteral(":/images/icon_disk_unselect.svg"), QSize(14, 14), icon, true));
    auto* nameLabel = new QLabel(name, card);
    nameLabel->setStyleSheet(QStringLiteral("font-size: 14px; color: #000000;"));
    *used = new QLabel(card);
    *total = new QLabel(card);
    const QString figureStyle = QStringLiteral("font-size: 14px; color: #666666; font-weight: bold;");
    (*used)->setStyleSheet(figureStyle);
    (*total)->setStyleSheet(figureStyle);
    row->addWidget(icon);
    row->addSpacing(3);
    row->addWidget(nameLabel);
    row->addStretch();
    row->addWidget(*used);
    row->addWidget(*total);

    *bar = new QProgressBar(card);
    (*bar)->setFixedHeight(6);
    (*bar)->setRange(0, 100);
    (*bar)->setValue(0);
    (*bar)->setTextVisible(false);
    (*bar)->setStyleSheet(diskUsageBarStyle(false));

    layout->addLayout(row);
    layout->addWidget(*bar);
    return card;
}

QWidget* BaseHomeWidget::createSystemDiskCard()
{
    QWidget* card = createDiskCard(QStringLiteral("C盘空间"), &m_systemUsed, &m_systemTotal, &m_systemBar);
    // Only the system card gets a fixed height; the all-disks card takes the size its layout gives
    // it.
    card->setFixedHeight(32);
    return card;
}

QWidget* BaseHomeWidget::createAllDisksCard()
{
    return createDiskCard(QStringLiteral("磁盘空间"), &m_allUsed, &m_allTotal, &m_allBar);
}

void BaseHomeWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refreshDiskCards();
}

void BaseHomeWidget::refreshDiskCards()
{
    const auto apply = [](const DiskSpace& s, QLabel* used, QLabel* total, QProgressBar* bar) {
        used->setText(s.usedText);
        total->setText(QStringLiteral(" / %1").arg(s.totalText));
        if (isNearlyZero(s.totalGB)) {
            // A 0..0 range would turn the bar into a busy indicator; an
            // unmeasured drive shows an empty bar instead.
            bar->setRange(0, 1);
            bar->setValue(0);
            return;
        }
        // The range is in whole gigabytes and at least 1, so a drive under 1 GB (a totalGB of 0.5
        // becomes int 0) still gets the range 0..1; the used share, 60 of 120 GB giving 0.5, goes
        // to applyDiskUsageStyle.
        bar->setRange(0, qMax(1, int(s.totalGB)));
        applyDiskUsageStyle(used, bar, s.usedGB, s.usedGB / s.totalGB, s.usedText);
    };
    // The system drive's figures go to the upper card and those of all drives to the lower one.
    apply(systemDiskSpace(), m_systemUsed, m_systemTotal, m_systemBar);
    apply(allDisksSpace(), m_allUsed, m_allTotal, m_allBar);
}

// The landing page is added first, at index 0, and the run page at index 1; adding them makes the
// stack their parent.
QStackedWidget* createFeatureStack(QWidget* page, QWidget* landing, QWidget* run)
{
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* stack = new QStackedWidget(page);
    layout->addWidget(stack);
    stack->addWidget(landing);
    stack->addWidget(run);
    stack->setCurrentWidget(landing);
    return stack;
}
